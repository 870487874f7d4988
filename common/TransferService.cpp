/*
 * Transfers move from a caller's thread to one background thread and come back as a future.
 * CurlW::Perform passes its easy handle to the shared CurlMultiW, where AddTransfer locks the
 * streams, stores a context in m_transfers, sets the options and queues the handle. TransferThread
 * then moves queued handles to the multi handle, drives them and finishes them through
 * FinishLocked. m_mutex guards m_transfers, m_queued and m_threadRunning; it is released while the
 * thread polls but held during curl_multi_perform, so the callbacks run under it and must not
 * start another transfer.
 */
#include "common/TransferService.h"

#include "common/DiagnosticStream.h"

#include <stdexcept>
#include <thread>

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Gives an early failure the same return type as a running transfer. The value outlives the local
// promise because the future shares its state.
std::future<CURLcode> ReadyResult(CURLcode code) {
    std::promise<CURLcode> promise;
    promise.set_value(code);
    return promise.get_future();
}

// libcurl calls these on the transfer thread. No exception may cross into libcurl: a
// stream that raises fails the transfer.

size_t WriteToStream(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    if (length == 0) return 0;
    try {
        const int64_t written = (*static_cast<DVDataLock<DVDataStreamOut>*>(user))->Write(data, length);
        // libcurl compares this count with the length it offered: if 1000 bytes are offered and
        // 600 are written, the transfer ends with CURLE_WRITE_ERROR. A negative answer becomes 0
        // and fails the same way.
        return written > 0 ? static_cast<size_t>(written) : 0;
    } catch (...) {
        return 0;
    }
}

// Claims the full length, since a smaller count would fail the transfer.
size_t DropBytes(char*, size_t size, size_t count, void*) { return size * count; }

size_t ReadFromStream(char* data, size_t size, size_t count, void* user) {
    // Without an input stream the body is empty. Having this callback installed also keeps libcurl
    // from its default of reading a FILE.
    if (!user) return 0;
    try {
        const int64_t read = (*static_cast<DVDataLock<DVDataStreamIn>*>(user))->Read(data, size * count);
        return read > 0 ? static_cast<size_t>(read) : 0;
    } catch (...) {
        // Answering 0 here would look like a normal end of the body; the abort code makes the
        // transfer fail.
        return CURL_READFUNC_ABORT;
    }
}

int ReportProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                   curl_off_t uploaded) {
    try {
        const auto& progress = *static_cast<const CurlProgressFunction*>(user);
        if (progress(downloadTotal, downloaded, uploadTotal, uploaded) == 1) return 1;
    } catch (...) {
        return 1;
    }
    // 0, not CURL_PROGRESSFUNC_CONTINUE: that code would also print libcurl's own
    // progress meter onto the standard error stream.
    return 0;
}

// Input and output streams have different static types; converting both to their common base lets
// their addresses be compared.
const DVLockable* Identity(const DVLockable* stream) { return stream; }

}  // namespace

// ---------------------------------------------------------------- CurlW

CurlW::CurlW(const std::string& url, const std::string& method) { Init(url, method); }

void CurlW::Init(const std::string& url, const std::string& method) {
    GlobalInit();
    if (m_handle) {
        // A reset drops the options but keeps live connections and cookies, so reusing a CurlW can
        // save a new connection.
        curl_easy_reset(m_handle.get());
    } else if (CURL* created = curl_easy_init()) {
        m_handle = CurlEasyPtr(created, curl_easy_cleanup);
    }
    CURL* h = m_handle.get();
    // m_handle stays empty when creation failed, and Perform then answers CURLE_FAILED_INIT.
    if (!h) return;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Transfers run on a helper thread: no signals for name-resolution timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    } else if (!method.empty() && method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (DiagnosticLevel <= kDiagVerbose) curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
}

CURLcode CurlW::Perform(const std::shared_ptr<DVDataStreamOut>& output, const std::shared_ptr<DVDataStreamIn>& input,
                        const CurlHeaders& headers, const std::shared_ptr<DVDataStreamOut>& headerOutput) {
    if (!m_handle) return CURLE_FAILED_INIT;
    try {
        // A transfer refused by AddTransfer comes back as an already completed future, so get()
        // does not block on it.
        return CurlMultiW::Shared()->AddTransfer(m_handle, m_progress, output, input, headers, headerOutput).get();
    } catch (const std::exception& e) {
        // No service, or a stream that could not be locked: the transfer never started.
        DV_ERROR("CurlW - Unable to start transfer - %s\n", e.what());
        return CURLE_FAILED_INIT;
    }
}

// ---------------------------------------------------------------- CurlMultiW

std::shared_ptr<CurlMultiW> CurlMultiW::Create() {
    GlobalInit();
    std::shared_ptr<CurlMultiW> service(new CurlMultiW());
    service->m_multi = curl_multi_init();
    if (!service->m_multi) throw std::runtime_error("CurlMultiW : unable to create the multi handle");
    return service;
}

CurlMultiW::~CurlMultiW() {
    // The transfer thread holds the service alive, so no transfer runs any more.
    if (m_multi) curl_multi_cleanup(m_multi);
}

std::shared_ptr<CurlMultiW> CurlMultiW::Shared() {
    // If Create raises, the static stays uninitialized and the next call tries again.
    static std::shared_ptr<CurlMultiW> shared = Create();
    return shared;
}

std::future<CURLcode> CurlMultiW::AddTransfer(const CurlEasyPtr& handle, const CurlProgressFunction& progress,
                                              const std::shared_ptr<DVDataStreamOut>& output,
                                              const std::shared_ptr<DVDataStreamIn>& input,
                                              const CurlHeaders& headers,
                                              const std::shared_ptr<DVDataStreamOut>& headerOutput) {
    CURL* h = handle.get();
    if (!h) return ReadyResult(CURLE_FAILED_INIT);

    // Lock the streams before taking the service's mutex (a stream busy elsewhere must
    // not stall the transfer thread). A stream passed in two roles is locked once.
    std::shared_ptr<DVDataLock<DVDataStreamOut>> outputLock;
    std::shared_ptr<DVDataLock<DVDataStreamIn>> inputLock;
    std::shared_ptr<DVDataLock<DVDataStreamOut>> headerLock;
    if (output) outputLock = std::make_shared<DVDataLock<DVDataStreamOut>>(output);
    if (input) {
        if (outputLock && Identity(input.get()) == Identity(output.get()))
            inputLock = std::make_shared<DVDataLock<DVDataStreamIn>>(outputLock->SharedLock());
        else
            inputLock = std::make_shared<DVDataLock<DVDataStreamIn>>(input);
    }
    if (headerOutput) {
        if (outputLock && Identity(headerOutput.get()) == Identity(output.get()))
            headerLock = std::make_shared<DVDataLock<DVDataStreamOut>>(outputLock->SharedLock());
        else if (inputLock && Identity(headerOutput.get()) == Identity(input.get()))
            headerLock = std::make_shared<DVDataLock<DVDataStreamOut>>(inputLock->SharedLock());
        else
            headerLock = std::make_shared<DVDataLock<DVDataStreamOut>>(headerOutput);
    }

    // Held until the function returns, so the transfer thread cannot pick up a handle whose
    // options are only half set.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A handle that is still running keeps its options: touching them would corrupt it.
    if (m_transfers.count(h)) return ReadyResult(CURLE_FAILED_INIT);

    // References into a std::map stay valid while other entries come and go. libcurl is given the
    // address of the progress member below, so a container that moves its elements would not do.
    CurlTransferContext& context = m_transfers[h];
    context.handle = handle;
    context.progress = progress;

    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        curl_slist* grown = curl_slist_append(list, (name + ": " + value).c_str());
        // A failed append leaves the old list intact, so it must be freed here. The context is
        // erased as well, which lets the same handle be tried again later.
        if (!grown) {
            curl_slist_free_all(list);
            m_transfers.erase(h);
            return ReadyResult(CURLE_OUT_OF_MEMORY);
        }
        list = grown;
    }
    // libcurl does not copy the list, so the context owns it until the transfer is finished.
    if (list) context.headers = std::shared_ptr<curl_slist>(list, curl_slist_free_all);
    // Always set, so that no list of an earlier transfer is left behind on the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    if (context.progress) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &context.progress);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    } else {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    }

    if (outputLock) {
        context.output = outputLock;
        // A transfer without output on this handle left it asking for no body (for
        // HTTP a HEAD request); this one wants the body again.
        curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToStream);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, context.output.get());
    } else {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DropBytes);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    }

    if (inputLock) {
        context.input = inputLock;
        // Comes after the CURLOPT_NOBODY choice above because selecting POST switches the no-body
        // mode off again. With an input but no output, the request is still a POST and DropBytes
        // swallows the reply.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromStream);
        curl_easy_setopt(h, CURLOPT_READDATA, context.input.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>((*context.input)->GetSize()));
    } else {
        curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromStream);
        curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    }

    if (headerLock) {
        context.headerOutput = headerLock;
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteToStream);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, context.headerOutput.get());
    } else {
        // Clears the pointer to an earlier transfer's header lock, which was released with its
        // context.
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    }

    // A transfer slower than 10 bytes per second for 30 seconds is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 10L);

    // Taken before the mutex is released, because the transfer thread moves the promise out and
    // erases the context when it finishes.
    std::future<CURLcode> result = context.result.get_future();
    m_queued.push_back(h);
    if (!m_threadRunning) {
        try {
            // The captured pointer keeps the service alive for the detached thread. The new thread
            // first waits for m_mutex, so it sees the queue only after this function has returned.
            std::thread([self = shared_from_this()] { self->TransferThread(); }).detach();
            m_threadRunning = true;
        } catch (...) {
            m_queued.pop_back();
            m_transfers.erase(h);
            return ReadyResult(CURLE_FAILED_INIT);
        }
    } else {
        // Cuts the thread's poll short; otherwise the new transfer could wait up to a second.
        curl_multi_wakeup(m_multi);
    }
    return result;
}

void CurlMultiW::AddQueuedLocked() {
    std::vector<CURL*> queued;
    queued.swap(m_queued);
    for (CURL* h : queued) {
        if (!m_transfers.count(h)) continue;
        const CURLMcode code = curl_multi_add_handle(m_multi, h);
        if (code != CURLM_OK) {
            DV_ERROR("CurlMultiW - Unable to start transfer - %s\n", curl_multi_strerror(code));
            // FinishLocked is not used because the handle never joined the multi handle. The order
            // is the same, though: take the promise, erase the context with its locks, then set
            // the result.
            auto it = m_transfers.find(h);
            std::promise<CURLcode> promise = std::move(it->second.result);
            m_transfers.erase(it);
            promise.set_value(CURLE_FAILED_INIT);
        }
    }
}

void CurlMultiW::FinishLocked(CURL* handle, CURLcode code) {
    auto it = m_transfers.find(handle);
    if (it == m_transfers.end()) return;
    // Must precede the erase, which may drop the last reference to the easy handle and frees the
    // objects its callbacks point to.
    curl_multi_remove_handle(m_multi, handle);
    // Release the stream locks before the caller wakes up.
    std::promise<CURLcode> promise = std::move(it->second.result);
    m_transfers.erase(it);
    promise.set_value(code);
}

void CurlMultiW::TransferThread() {
    DV_DIAG(kDiagLog, "CurlMultiW - Started transfer thread\n");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        AddQueuedLocked();
        if (m_transfers.empty()) break;

        int running = 0;
        CURLMcode code = curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            // The handle and result are passed by value, which matters because removing the handle
            // invalidates the message.
            if (message->msg == CURLMSG_DONE) FinishLocked(message->easy_handle, message->data.result);
        }
        if (code == CURLM_OK) {
            if (m_transfers.empty()) break;
            // Callers can queue transfers only while the mutex is free, so it is released for the
            // wait.
            lock.unlock();
            code = curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
            lock.lock();
        }
        if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM) {
            // The multi handle is unusable: end every transfer rather than spin.
            DV_ERROR("CurlMultiW - Transfers failed - %s\n", curl_multi_strerror(code));
            // Queued handles also have a context, so the loop below completes their futures too.
            m_queued.clear();
            while (!m_transfers.empty()) FinishLocked(m_transfers.begin()->first, CURLE_FAILED_INIT);
        }
    }
    // Cleared under the same lock that saw m_transfers empty. A later AddTransfer therefore starts
    // a new thread instead of waking one that is about to end.
    m_threadRunning = false;
    lock.unlock();
    DV_DIAG(kDiagLog, "CurlMultiW - Stopped transfer thread\n");
}
