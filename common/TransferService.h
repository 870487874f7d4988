#pragma once
// Network transfers through libcurl.
//
// CurlW wraps one easy handle with its URL, method and progress function. CurlMultiW
// is the transfer service: it owns a multi handle, and one detached transfer thread
// drives every running transfer; each caller waits on a promise of its transfer's
// libcurl result. The streams of a transfer stay locked (DVDataLock) from the start of
// the transfer until its result is set, so the caller must not touch them before
// CurlW::Perform returns.
//
// Only the transfer thread calls libcurl on the multi handle (adding, performing,
// waiting, reading messages, removing); other threads queue their transfers and wake
// the thread, so calls on the multi handle never overlap.
#include "common/DVData.h"
#include "common/DVDataLock.h"

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Bytes to download, downloaded, to upload, uploaded; answering 1 aborts the transfer.
using CurlProgressFunction = std::function<int(int64_t, int64_t, int64_t, int64_t)>;
using CurlHeaders = std::vector<std::pair<std::string, std::string>>;
// An easy handle; the last owner cleans it up.
using CurlEasyPtr = std::shared_ptr<CURL>;

class CurlW {
public:
    // An empty handle, then Init(url, method).
    CurlW(const std::string& url, const std::string& method);

    CurlW(const CurlW&) = delete;
    CurlW& operator=(const CurlW&) = delete;

    // Resets the handle to libcurl's defaults (creating it on first use), then sets the
    // URL and the method: "POST" and "PUT" select those requests, "GET" and "" nothing,
    // any other text is sent as a custom request. libcurl's own trace is switched on at
    // the most detailed diagnostic levels.
    void Init(const std::string& url, const std::string& method);

    // Runs one transfer on the process-wide transfer service and blocks until it ends;
    // answers libcurl's result (CURLE_OK on success; CURLE_FAILED_INIT, with an error
    // line, when the transfer could not be started). Every stream may be empty: without
    // an output stream the body is not fetched; an input stream is sent as the request
    // body; response headers (FTP: the server's replies) go to headerOutput.
    CURLcode Perform(const std::shared_ptr<DVDataStreamOut>& output = nullptr,
                     const std::shared_ptr<DVDataStreamIn>& input = nullptr, const CurlHeaders& headers = {},
                     const std::shared_ptr<DVDataStreamOut>& headerOutput = nullptr);

    // The easy handle for setting further options; null only when libcurl could not
    // create one.
    CURL* Handle() const { return m_handle.get(); }
    const CurlEasyPtr& SharedHandle() const { return m_handle; }

    void SetProgressFunction(CurlProgressFunction progress) { m_progress = std::move(progress); }
    const CurlProgressFunction& ProgressFunction() const { return m_progress; }

private:
    CurlEasyPtr m_handle;
    CurlProgressFunction m_progress;
};

// The state of one running transfer, from CurlMultiW::AddTransfer until the transfer
// thread sees it done.
struct CurlTransferContext {
    CurlEasyPtr handle;
    std::shared_ptr<curl_slist> headers;
    std::shared_ptr<DVDataLock<DVDataStreamOut>> output;
    std::shared_ptr<DVDataLock<DVDataStreamIn>> input;
    std::shared_ptr<DVDataLock<DVDataStreamOut>> headerOutput;
    CurlProgressFunction progress;
    std::promise<CURLcode> result;
};

class CurlMultiW : public std::enable_shared_from_this<CurlMultiW> {
public:
    // Raises std::runtime_error when libcurl cannot create the multi handle.
    static std::shared_ptr<CurlMultiW> Create();
    ~CurlMultiW();

    CurlMultiW(const CurlMultiW&) = delete;
    CurlMultiW& operator=(const CurlMultiW&) = delete;

    // The process-wide service used by CurlW::Perform, created on first use.
    static std::shared_ptr<CurlMultiW> Shared();

    // Starts a transfer of the easy handle and answers the future of its result. The
    // streams are locked until the result is set. A handle that is already running, or
    // that libcurl refuses to add, ends at once with CURLE_FAILED_INIT. Starts the
    // transfer thread when none is running.
    std::future<CURLcode> AddTransfer(const CurlEasyPtr& handle, const CurlProgressFunction& progress,
                                      const std::shared_ptr<DVDataStreamOut>& output,
                                      const std::shared_ptr<DVDataStreamIn>& input, const CurlHeaders& headers,
                                      const std::shared_ptr<DVDataStreamOut>& headerOutput);

private:
    CurlMultiW() = default;

    void TransferThread();
    // With the mutex held: hands the queued handles to the multi handle.
    void AddQueuedLocked();
    // With the mutex held: removes the transfer, sets its result and erases its context.
    void FinishLocked(CURL* handle, CURLcode code);

    std::mutex m_mutex;
    std::map<CURL*, CurlTransferContext> m_transfers;
    CURLM* m_multi = nullptr;
    std::vector<CURL*> m_queued;  // in m_transfers, not yet on the multi handle
    bool m_threadRunning = false;
};
