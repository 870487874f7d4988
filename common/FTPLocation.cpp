/*
 * Creates folders on FTP and SFTP servers over one libcurl connection per location, which is kept
 * and reused. CreateFolder calls Connect, which locks the location, resets the handle and sets the
 * login and TLS options; RunCommands then sends the server commands, once or several times. The
 * lock travels in the returned LockedCurlHandle, so a whole sequence of commands runs without
 * another caller touching the handle or the error text. Missing passwords come from a process-wide
 * credential provider with a mutex of its own.
 */
#include "common/FTPLocation.h"

#include "common/Base64.h"
#include "common/DiagnosticStream.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <cstring>
#include <vector>

namespace {

std::mutex providerMutex;
std::shared_ptr<IFTPCredentialProvider> provider;

// "/a/b" -> ("/a", "b"); "/a" -> ("/", "a"); "a" -> ("", "a"); trailing separators are
// ignored.
void SplitLast(std::string path, std::string& parent, std::string& name) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        parent.clear();
        name = path;
    } else {
        // A slash at index 0 needs its own case: substr(0, 0) would turn the root into an empty
        // parent.
        parent = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Avoids a doubled slash after the root: "/" and "a" give "/a", "/a" and "b" give "/a/b", and an
// empty prefix leaves "a" relative.
std::string Join(const std::string& prefix, const std::string& component) {
    if (prefix.empty()) return component;
    if (prefix.back() == '/') return prefix + component;
    return prefix + "/" + component;
}

// SFTP commands take a path in double quotes, with " and \ escaped by a backslash.
std::string QuotedPath(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Takes every byte and keeps none: the listing that proves a remote folder exists.
class DiscardStream : public DVDataStreamOut {
public:
    void Lock() override {}
    void Unlock() override {}
    // Reports the full length as taken, since libcurl ends a transfer with an error when its write
    // callback accepts fewer bytes.
    int64_t Write(const void*, size_t length) override { return static_cast<int64_t>(length); }
    bool Flush() override { return true; }
};

// The buffer must hold CURL_ERROR_SIZE bytes. strncpy adds no terminator to a text that fills its
// limit, so the last byte is set separately.
void SetError(char* buffer, const char* text) {
    std::strncpy(buffer, text, CURL_ERROR_SIZE - 1);
    buffer[CURL_ERROR_SIZE - 1] = '\0';
}

}  // namespace

void SetFTPCredentialProvider(std::shared_ptr<IFTPCredentialProvider> newProvider) {
    std::lock_guard<std::mutex> lock(providerMutex);
    provider = std::move(newProvider);
}

// Hands out a shared pointer, so a provider stays alive for a caller still using it even when
// another thread replaces it.
std::shared_ptr<IFTPCredentialProvider> GetFTPCredentialProvider() {
    std::lock_guard<std::mutex> lock(providerMutex);
    return provider;
}

// Splits the decoded text at "|", with runs of bars counting as one: "x|ann" and "x||ann" both
// give "x" and "ann", and a third piece is ignored. Without a bar, second keeps whatever the
// caller had in it.
void DecodeCredentials(const std::string& accountText, std::string& first, std::string& second) {
    std::vector<unsigned char> bytes;
    DecodeBase64(accountText, bytes);
    const std::string decoded(bytes.begin(), bytes.end());
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, decoded, boost::algorithm::is_any_of("|"), boost::algorithm::token_compress_on);
    if (pieces.size() > 0) first = pieces[0];
    if (pieces.size() > 1) second = pieces[1];
}

FTPLocation::FTPLocation(std::string host, int32_t port, std::string accountText, std::string password,
                         FTPProtocol protocol)
    : m_host(std::move(host)),
      m_port(port),
      m_accountText(std::move(accountText)),
      m_password(std::move(password)),
      m_protocol(protocol) {}

std::string FTPLocation::GetBaseURL() const {
    const char* scheme = m_protocol == kFTPProtocolSFTP ? "sftp://" : m_protocol == kFTPProtocolFTPS ? "ftps://" : "ftp://";
    return scheme + m_host + ":" + std::to_string(m_port);
}

std::string FTPLocation::GetUserName() const {
    std::string first, second;
    DecodeCredentials(m_accountText, first, second);
    return second;
}

// Prepares the handle for one operation and returns with m_mutex held, on failure too; the lock
// lasts as long as the returned object. Callers must check status before using the handle.
LockedCurlHandle FTPLocation::Connect() {
    LockedCurlHandle locked;
    // The mutex comes first, so that two callers never both create the connection.
    locked.lock = std::unique_lock<std::mutex>(m_mutex);
    // Init resets every option an earlier operation left on the handle.
    if (m_connection)
        m_connection->Init(GetBaseURL(), "");
    else
        m_connection = std::make_shared<CurlW>(GetBaseURL(), "");
    locked.curl = m_connection;

    CURL* h = m_connection->Handle();
    if (!h) {
        SetError(m_errorBuffer, "Unable to create a transfer handle");
        locked.status = CURLE_FAILED_INIT;
        return locked;
    }

    // libcurl writes here only when something goes wrong, so an older message would otherwise
    // survive a success.
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);

    const std::string user = GetUserName();
    std::string password = m_password;
    if (!user.empty() && password.empty()) {
        // The password is only used with a user name; ask for it only then.
        auto credentials = GetFTPCredentialProvider();
        if (!credentials) {
            SetError(m_errorBuffer, "No password for the account and no credential provider");
            locked.status = CURLE_LOGIN_DENIED;
            return locked;
        }
        try {
            // Runs with m_mutex held, so a provider must not call back into this location. The
            // answer goes into the local copy only; m_password stays empty and the next Connect
            // asks again.
            credentials->RequestPassword(m_accountText, password);
        } catch (const std::exception& e) {
            SetError(m_errorBuffer, e.what());
            locked.status = CURLE_LOGIN_DENIED;
            return locked;
        }
    }
    if (!user.empty()) {
        // libcurl copies string options, so these locals may go out of scope before the transfer
        // runs.
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    // Limits the connection phase to 15 seconds, not the commands that follow.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    // The TLS choice holds for anonymous logins too: "TLS required" never falls back
    // to a plain connection.
    if (m_protocol == kFTPProtocolTLSRequired) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    } else if (m_protocol == kFTPProtocolTLSOptional) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    return locked;
}

// The commands run in order before the transfer itself, and a refused one stops the rest with
// CURLE_QUOTE_ERROR: after a failed CWD, no MKD is sent. An empty url leaves the handle on the
// base URL.
CURLcode FTPLocation::RunCommands(CurlW& curl, const std::vector<std::string>& commands, const std::string& url,
                                  const std::shared_ptr<DVDataStreamOut>& output) {
    curl_slist* list = nullptr;
    for (const std::string& command : commands) {
        // A failed append returns null and leaves the old list intact, so the old pointer must be
        // kept to free it.
        curl_slist* grown = curl_slist_append(list, command.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            return CURLE_OUT_OF_MEMORY;
        }
        list = grown;
    }
    curl_easy_setopt(curl.Handle(), CURLOPT_QUOTE, list);
    if (!url.empty()) curl_easy_setopt(curl.Handle(), CURLOPT_URL, url.c_str());
    const CURLcode code = curl.Perform(output);
    // libcurl stores the list's pointer without copying it, so the list must outlive Perform and
    // be detached before it is freed.
    curl_easy_setopt(curl.Handle(), CURLOPT_QUOTE, nullptr);
    if (!url.empty()) curl_easy_setopt(curl.Handle(), CURLOPT_URL, GetBaseURL().c_str());
    curl_slist_free_all(list);
    return code;
}

bool FTPLocation::CreateFolder(const std::string& path, bool recursive) {
    // The explicit count of 3 brings the NUL into the search set; built from the literal alone,
    // the string would end before it.
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        // Connect has not taken the mutex yet on this path, and the error buffer is shared with
        // LastError.
        std::lock_guard<std::mutex> lock(m_mutex);
        SetError(m_errorBuffer, "Folder path holds a line break or NUL");
        DV_ERROR("FTPLocation : CreateFolder - Folder path holds a line break or NUL\n");
        return false;
    }
    LockedCurlHandle locked = Connect();
    if (locked.status != CURLE_OK) return false;
    CurlW& curl = *locked.curl;
    if (m_protocol == kFTPProtocolSFTP) return CreateFolderSFTP(curl, path, recursive);

    if (!recursive) {
        std::string parent, name;
        SplitLast(path, parent, name);
        // "/a/b" sends "CWD /a" and then "MKD b". A server that refuses MKD for an existing folder
        // makes this answer false.
        return RunCommands(curl, {"CWD " + parent, "MKD " + name}) == CURLE_OK;
    }

    // Only a refused command (the folder is not there) is worth another try: a failed
    // connection or login would fail the same way for every component.
    const CURLcode whole = RunCommands(curl, {"CWD " + path});
    if (whole == CURLE_OK) return true;
    if (whole != CURLE_QUOTE_ERROR) return false;

    std::vector<std::string> components;
    boost::algorithm::split(components, path, boost::algorithm::is_any_of("/"), boost::algorithm::token_compress_on);
    std::string prefix = !path.empty() && path.front() == '/' ? "/" : "";
    // Stays true while the path still exists. For "/a/b/c" with only "/a" present, CWD succeeds
    // for "/a" and is refused for "/a/b"; from there b is made in "/a" and c in "/a/b" without
    // further probes, since nothing can exist below a missing folder.
    bool probing = true;
    for (const std::string& component : components) {
        // A leading or trailing slash yields an empty piece: "/a/" splits into "", "a" and "".
        if (component.empty()) continue;
        const std::string candidate = Join(prefix, component);
        if (probing) {
            const CURLcode probe = RunCommands(curl, {"CWD " + candidate});
            if (probe == CURLE_OK) {
                prefix = candidate;
                continue;
            }
            if (probe != CURLE_QUOTE_ERROR) return false;
            probing = false;
        }
        if (RunCommands(curl, {"CWD " + prefix, "MKD " + component}) != CURLE_OK) return false;
        prefix = candidate;
    }
    return true;
}

// SFTP servers know no change of folder: libcurl offers "mkdir" among its SFTP
// commands, and a leading "*" lets a command fail without failing the transfer.
bool FTPLocation::CreateFolderSFTP(CurlW& curl, const std::string& path, bool recursive) {
    // Without the "*", an existing folder or a missing parent makes the command, and so the call,
    // fail.
    if (!recursive) return RunCommands(curl, {"mkdir " + QuotedPath(path)}) == CURLE_OK;

    // Every folder on the way is made where missing; the listing of the last one then
    // tells whether the folder is there.
    std::vector<std::string> components;
    boost::algorithm::split(components, path, boost::algorithm::is_any_of("/"), boost::algorithm::token_compress_on);
    const bool absolute = !path.empty() && path.front() == '/';
    std::string prefix = absolute ? "/" : "";
    // In libcurl's SFTP URLs "/~/" stands for the home directory, so a relative path is listed
    // there instead of at the server's root.
    std::string urlPath = absolute ? "/" : "/~/";
    std::vector<std::string> commands;
    for (const std::string& component : components) {
        if (component.empty()) continue;
        prefix = Join(prefix, component);
        commands.push_back("*mkdir " + QuotedPath(prefix));
        // The URL needs percent-encoding while mkdir takes the quoted raw name: "a b" becomes
        // "a%20b" here only.
        char* escaped = curl_easy_escape(curl.Handle(), component.data(), static_cast<int>(component.size()));
        if (!escaped) return false;
        urlPath += escaped;
        // The closing slash makes libcurl list a directory rather than fetch a file of that name.
        urlPath += '/';
        curl_free(escaped);
    }
    return RunCommands(curl, commands, GetBaseURL() + urlPath, std::make_shared<DiscardStream>()) == CURLE_OK;
}

// Returns a copy taken under the lock, so it waits for a running operation. A thread still holding
// this location's LockedCurlHandle must not call it.
std::string FTPLocation::LastError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorBuffer;
}
