// The transfer service and FTP folder creation against real loopback servers
// (tests/support/ftp_server.py: pyftpdlib for FTP and explicit TLS, paramiko for SFTP,
// http.server for the stream plumbing). Implicit FTPS is checked at the wire: a raw
// listener records what the client sends first.
#include "common/DVContainerData.h"
#include "common/DVFileSystem.h"
#include "common/DVStringData.h"
#include "common/FTPLocation.h"
#include "common/TransferService.h"
#include "common/Base64.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Account(const std::string& user) {
    const std::string text = "menvara|" + user;
    return EncodeBase64(text.data(), text.size());
}

bool ServerModulesPresent() {
    static const bool present =
        std::system(MENVARA_PYTHON " -c 'import pyftpdlib, OpenSSL' >/dev/null 2>&1") == 0;
    return present;
}

// One server process of tests/support/ftp_server.py, stopped (SIGTERM, then SIGKILL)
// when the object goes; the script also stops by itself after its lifetime.
class LoopbackServer {
public:
    LoopbackServer() : m_dir(menvara::test::MakeTempDir("menvara-ftp")) { fs::create_directory(Root()); }
    ~LoopbackServer() {
        Stop();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Starts the server and waits (at most 15 s) until it listens. Empty on success,
    // else why it failed.
    std::string Start(const std::vector<std::string>& options) {
        std::vector<std::string> args = {MENVARA_PYTHON,
                                         MENVARA_SOURCE_DIR "/tests/support/ftp_server.py",
                                         "--port-file",
                                         (m_dir / "port").string(),
                                         "--log",
                                         LogPath().string(),
                                         "--lifetime",
                                         "90"};
        args.insert(args.end(), options.begin(), options.end());
        if (std::find(options.begin(), options.end(), "--http") == options.end()) {
            args.push_back("--root");
            args.push_back(Root().string());
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = (m_dir / "server.err").string();
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return "posix_spawn failed";
        }
        for (int i = 0; i < 150; ++i) {
            std::ifstream in(m_dir / "port");
            if (in >> m_port && m_port > 0) return "";
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return "server exited: " + ReadFile(m_dir / "server.err");
            }
            std::this_thread::sleep_for(100ms);
        }
        return "server did not start in time";
    }

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    int Port() const { return m_port; }
    fs::path Root() const { return m_dir / "root"; }
    fs::path LogPath() const { return m_dir / "commands.log"; }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(LogPath()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The folder commands only, in order.
    std::vector<std::string> FolderCommands() const {
        std::vector<std::string> lines;
        for (const auto& line : Log())
            if (line.rfind("CWD", 0) == 0 || line.rfind("MKD", 0) == 0) lines.push_back(line);
        return lines;
    }
    bool Received(const std::string& prefix) const {
        for (const auto& line : Log())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void ClearLog() const { std::ofstream(LogPath(), std::ios::trunc); }

private:
    fs::path m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

#define START_SERVER_OR_SKIP(server, ...)                                                       \
    if (!ServerModulesPresent()) GTEST_SKIP() << "python3-pyftpdlib or python3-openssl missing"; \
    {                                                                                           \
        const std::string why = (server).Start({__VA_ARGS__});                                  \
        ASSERT_EQ(why, "");                                                                     \
    }

// Opens a socket listening on a free port of 127.0.0.1 into fd (-1 when no socket could
// be made; the caller closes it) and answers the port, 0 when listening failed.
int ListenOnLoopback(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// A listener on 127.0.0.1 that accepts one connection and records the first bytes the
// client sends (at most 10 s), then closes without answering.
class FirstBytesListener {
public:
    FirstBytesListener() : m_port(ListenOnLoopback(m_fd)) {
        if (m_port != 0) m_thread = std::thread([this] { Serve(); });
    }
    ~FirstBytesListener() {
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    int Port() const { return m_port; }
    std::string Bytes() {
        if (m_thread.joinable()) m_thread.join();
        return m_bytes;
    }

private:
    void Serve() {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const int conn = accept(m_fd, nullptr, nullptr);
        if (conn < 0) return;
        pollfd c{conn, POLLIN, 0};
        char buffer[64];
        if (poll(&c, 1, 10000) > 0) {
            const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
            if (n > 0) m_bytes.assign(buffer, static_cast<size_t>(n));
        }
        close(conn);
    }

    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_bytes;
};

// A listening socket on 127.0.0.1 that never accepts: connections complete in the
// backlog and never get an answer.
class SilentListener {
public:
    SilentListener() : m_port(ListenOnLoopback(m_fd)) {}
    ~SilentListener() {
        if (m_fd >= 0) close(m_fd);
    }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// ---------------------------------------------------------------- no server

TEST(FTPLocationText, BaseURLAndCredentials) {
    const struct {
        FTPProtocol protocol;
        const char* url;
    } urls[] = {{0, "ftp://h:21"}, {1, "ftp://h:21"}, {2, "ftps://h:21"}, {3, "sftp://h:21"}};
    for (const auto& c : urls) EXPECT_EQ(FTPLocation("h", 21, "", "", c.protocol).GetBaseURL(), c.url);
    EXPECT_EQ(FTPLocation("h", 990, "", "", 2).GetBaseURL(), "ftps://h:990");

    const struct {
        std::string decoded;
        const char* first;
        const char* second;
    } accounts[] = {
        {"id|alice", "id", "alice"},
        {"id||alice|extra", "id", "alice"},  // adjacent separators count as one
        {"onlyone", "onlyone", "keep"},       // no second piece: the output stays
        {"|bob", "", "bob"},
    };
    for (const auto& c : accounts) {
        SCOPED_TRACE(c.decoded);
        std::string first = "keep", second = "keep";
        DecodeCredentials(EncodeBase64(c.decoded.data(), c.decoded.size()), first, second);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
    EXPECT_EQ(FTPLocation("h", 21, Account("carol"), "", 0).GetUserName(), "carol");
    const std::string noUser = "just-an-id";
    EXPECT_EQ(FTPLocation("h", 21, EncodeBase64(noUser.data(), noUser.size()), "", 0).GetUserName(), "");
}

TEST(FTPLocationText, LineBreaksInPathsAreRefusedBeforeConnecting) {
    // Nothing listens on the location: a refused path must not even try to connect,
    // so the error text is the refusal and not a connection failure.
    FTPLocation location("127.0.0.1", 1, "", "", 0);
    for (const std::string& path : {std::string("/a\r\nDELE x"), std::string("/a\nb"), std::string("/a\rb"),
                                   std::string("/a\0b", 4)}) {
        for (bool recursive : {false, true}) {
            testing::internal::CaptureStderr();
            EXPECT_FALSE(location.CreateFolder(path, recursive));
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("ERROR: FTPLocation : CreateFolder - Folder path holds a line break or NUL"),
                      std::string::npos);
            EXPECT_NE(location.LastError().find("line break"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------- transfer service

class TransferServiceHTTP : public ::testing::Test {
protected:
    void SetUp() override { START_SERVER_OR_SKIP(m_server, "--http"); }
    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + path;
    }
    LoopbackServer m_server;
};

TEST_F(TransferServiceHTTP, StreamsHeadersAndMethodsReachTheServer) {
    // POST: the input stream is the body, the output stream gets the answer, request
    // headers are sent and response headers reach the header stream.
    auto body = std::make_shared<std::vector<unsigned char>>();
    const std::string payload = "payload bytes \x01\x02";
    auto input = std::make_shared<DVVectorData>(
        std::make_shared<std::vector<unsigned char>>(payload.begin(), payload.end()));
    auto output = std::make_shared<DVVectorData>(body);
    std::string headers;
    auto headerOut = std::make_shared<DVStringData>(headers);
    CurlW post(URL("/post"), "POST");
    EXPECT_EQ(post.Perform(output, input, {{"X-Test", "v1"}}, headerOut), CURLE_OK);
    EXPECT_EQ(std::string(body->begin(), body->end()), "echo:" + payload);
    EXPECT_NE(headers.find("X-Echo: v1"), std::string::npos) << headers;

    // Re-initialised for other methods on the same handle: GET sends no method option
    // (and no leftover body), any other method is sent as it is.
    std::string text;
    post.Init(URL("/get"), "GET");
    EXPECT_EQ(post.Perform(std::make_shared<DVStringData>(text)), CURLE_OK);
    EXPECT_EQ(text, "hello from /get");
    text.clear();
    post.Init(URL("/gone"), "DELETE");
    EXPECT_EQ(post.Perform(std::make_shared<DVStringData>(text), nullptr, {{"X-Test", "v3"}}), CURLE_OK);
    EXPECT_EQ(text, "hello from /gone");
    // No output stream: the body is not fetched.
    CurlW head(URL("/head"), "");
    EXPECT_EQ(head.Perform(), CURLE_OK);

    const std::vector<std::string> expected = {"POST /post X-Test=v1", "GET /get X-Test=", "DELETE /gone X-Test=v3",
                                               "HEAD /head X-Test="};
    EXPECT_EQ(m_server.Log(), expected);
}

TEST_F(TransferServiceHTTP, ATransferWithoutOutputLeavesTheNextOneItsBody) {
    // The same handle, without Init in between: the transfer that skips the body must
    // not leave the next one a HEAD request that reports success with no body.
    CurlW curl(URL("/a"), "GET");
    EXPECT_EQ(curl.Perform(), CURLE_OK);
    std::string text;
    EXPECT_EQ(curl.Perform(std::make_shared<DVStringData>(text)), CURLE_OK);
    EXPECT_EQ(text, "hello from /a");
    EXPECT_EQ(curl.Perform(), CURLE_OK);

    const std::vector<std::string> expected = {"HEAD /a X-Test=", "GET /a X-Test=", "HEAD /a X-Test="};
    EXPECT_EQ(m_server.Log(), expected);
}

TEST_F(TransferServiceHTTP, ProgressAbortAndShortWritesFailTheTransfer) {
    CurlW curl(URL("/x"), "GET");
    curl.SetProgressFunction([](int64_t, int64_t, int64_t, int64_t) { return 1; });
    std::string text;
    EXPECT_EQ(curl.Perform(std::make_shared<DVStringData>(text)), CURLE_ABORTED_BY_CALLBACK);

    // A progress function that lets the transfer go on sees it to the end.
    // It replaces libcurl's own meter: nothing reaches the standard error stream.
    std::atomic<int> calls{0};
    curl.SetProgressFunction([&](int64_t, int64_t, int64_t, int64_t) { return ++calls, 0; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(curl.Perform(std::make_shared<DVStringData>(text)), CURLE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(text, "hello from /x");

    // A full fixed buffer takes fewer bytes than offered: the transfer fails.
    curl.SetProgressFunction(nullptr);
    auto small = std::make_shared<DVFixed443Data>(std::make_shared<std::array<unsigned char, 443>>());
    small->Seek(440, 0);
    EXPECT_EQ(curl.Perform(small), CURLE_WRITE_ERROR);
}

TEST_F(TransferServiceHTTP, ManyThreadsShareTheServiceAndItRestarts) {
    constexpr int kThreads = 6, kRounds = 5;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string path = "/t" + std::to_string(t) + "r" + std::to_string(r);
                CurlW curl(URL(path), "GET");
                std::string text;
                if (curl.Perform(std::make_shared<DVStringData>(text)) == CURLE_OK && text == "hello from " + path)
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);

    // The transfer thread ends with the last transfer; a later one starts it again.
    std::this_thread::sleep_for(50ms);
    std::string text;
    CurlW later(URL("/later"), "GET");
    EXPECT_EQ(later.Perform(std::make_shared<DVStringData>(text)), CURLE_OK);
    EXPECT_EQ(text, "hello from /later");
}

TEST(TransferServiceFailures, RefusedAddsEndWithAnErrorInsteadOfHanging) {
    // A handle that libcurl refuses (it sits on another multi handle) ends at once.
    auto service = CurlMultiW::Create();
    CurlW curl("http://127.0.0.1:1/", "GET");
    CURLM* other = curl_multi_init();
    ASSERT_EQ(curl_multi_add_handle(other, curl.Handle()), CURLM_OK);
    testing::internal::CaptureStderr();
    auto refused = service->AddTransfer(curl.SharedHandle(), nullptr, nullptr, nullptr, {}, nullptr);
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(refused.get(), CURLE_FAILED_INIT);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: CurlMultiW - Unable to start transfer"),
              std::string::npos);
    curl_multi_remove_handle(other, curl.Handle());
    curl_multi_cleanup(other);

    // A handle that is still running on the service is not started a second time. The
    // first transfer talks to a listener that never answers, until its progress
    // function aborts it.
    SilentListener silent;
    ASSERT_GT(silent.Port(), 0);
    std::atomic<bool> abort{false};
    curl.Init("http://127.0.0.1:" + std::to_string(silent.Port()) + "/", "GET");
    const CurlProgressFunction progress = [&](int64_t, int64_t, int64_t, int64_t) { return abort ? 1 : 0; };
    auto first = service->AddTransfer(curl.SharedHandle(), progress, nullptr, nullptr, {}, nullptr);
    auto second = service->AddTransfer(curl.SharedHandle(), nullptr, nullptr, nullptr, {}, nullptr);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), CURLE_FAILED_INIT);
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
    abort = true;
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), CURLE_ABORTED_BY_CALLBACK);
}

// ---------------------------------------------------------------- FTP folders

class FTPFolders : public ::testing::Test {
protected:
    std::shared_ptr<FTPLocation> Location(FTPProtocol protocol, const std::string& user = "",
                                          const std::string& password = "") const {
        return std::make_shared<FTPLocation>("127.0.0.1", m_server.Port(), Account(user), password, protocol);
    }
    static DVFileSystem::DVPath Path(const std::shared_ptr<FTPLocation>& location, const std::string& text) {
        return DVFileSystem::DVPath(std::make_shared<DVFileSystem::DVPathTraitsFTP>(location), text);
    }
    LoopbackServer m_server;
};

TEST_F(FTPFolders, SingleFolderIsMadeInItsParent) {
    START_SERVER_OR_SKIP(m_server);
    auto location = Location(0);
    EXPECT_TRUE(DVFileSystem::CreateFolder(Path(location, "Inbox")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "Inbox"));
    EXPECT_TRUE(DVFileSystem::CreateFolder(Path(location, "/Inbox/Sub")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "Inbox" / "Sub"));
    // Already there, or the parent is missing: nothing is created.
    EXPECT_FALSE(DVFileSystem::CreateFolder(Path(location, "/Inbox")));
    EXPECT_FALSE(DVFileSystem::CreateFolder(Path(location, "/none/child")));
    EXPECT_FALSE(fs::exists(m_server.Root() / "none"));
    EXPECT_FALSE(location->LastError().empty());

    const std::vector<std::string> expected = {"CWD /",        "MKD Inbox", "CWD /Inbox", "MKD Sub",
                                               "CWD /",        "MKD Inbox", "CWD /none"};
    EXPECT_EQ(m_server.FolderCommands(), expected);
}

TEST_F(FTPFolders, TreeProbesThenMakesTheMissingFolders) {
    START_SERVER_OR_SKIP(m_server, "--user", "alice", "--password", "secret");
    fs::create_directory(m_server.Root() / "a");
    auto location = Location(0, "alice", "secret");
    EXPECT_TRUE(DVFileSystem::CreateFolderTree(Path(location, "a/b/c")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "a" / "b" / "c"));
    const std::vector<std::string> expected = {"CWD /a/b/c", "CWD /a", "CWD /a/b", "CWD /a",
                                               "MKD b",      "CWD /a/b", "MKD c"};
    EXPECT_EQ(m_server.FolderCommands(), expected);
    EXPECT_TRUE(m_server.Received("USER alice"));

    // An existing tree costs one change of folder.
    m_server.ClearLog();
    EXPECT_TRUE(DVFileSystem::CreateFolderTree(Path(location, "/a/b/c")));
    EXPECT_EQ(m_server.FolderCommands(), std::vector<std::string>{"CWD /a/b/c"});

    // A component that is a file cannot be made a folder: false, nothing beyond it.
    std::ofstream(m_server.Root() / "file") << "x";
    EXPECT_FALSE(DVFileSystem::CreateFolderTree(Path(location, "/file/x/y")));
    EXPECT_FALSE(fs::exists(m_server.Root() / "x"));

    // A wrong password fails the login, once: the walk does not log in again for every
    // component.
    m_server.ClearLog();
    EXPECT_FALSE(DVFileSystem::CreateFolderTree(Path(Location(0, "alice", "wrong"), "/q/r/s")));
    EXPECT_FALSE(fs::exists(m_server.Root() / "q"));
    const auto log = m_server.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "USER alice"), 1) << "one login attempt";
}

// Supplies the password and remembers for which account it was asked.
class FixedProvider : public IFTPCredentialProvider {
public:
    void RequestPassword(const std::string& accountText, std::string& password) override {
        asked.push_back(accountText);
        password = "secret";
    }
    std::vector<std::string> asked;
};

TEST_F(FTPFolders, MissingPasswordNeedsTheCredentialProvider) {
    START_SERVER_OR_SKIP(m_server, "--user", "alice", "--password", "secret");
    auto location = Location(0, "alice", "");
    ASSERT_EQ(GetFTPCredentialProvider(), nullptr);
    EXPECT_FALSE(location->CreateFolder("/p", false));
    EXPECT_NE(location->LastError().find("credential provider"), std::string::npos);
    EXPECT_TRUE(m_server.Log().empty()) << "no connection without a password";

    auto provider = std::make_shared<FixedProvider>();
    SetFTPCredentialProvider(provider);
    const bool created = location->CreateFolder("/p", false);
    SetFTPCredentialProvider(nullptr);
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "p"));
    EXPECT_EQ(provider->asked, std::vector<std::string>{Account("alice")});
}

TEST_F(FTPFolders, ExplicitTLSIsUsedWhenOfferedAndRequiredTLSVerifiesTheServer) {
    START_SERVER_OR_SKIP(m_server, "--tls", "explicit", "--tls-required", "--user", "alice", "--password", "secret");
    // Protocol 0: TLS when offered, the self-signed certificate accepted.
    EXPECT_TRUE(DVFileSystem::CreateFolderTree(Path(Location(0, "alice", "secret"), "/secure/x")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "secure" / "x"));
    const auto log = m_server.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("AUTH", 0), 0u) << "TLS before the login";

    // Protocol 1 checks the certificate: a self-signed one ends the connection before
    // any login is sent.
    m_server.ClearLog();
    auto strict = Location(1, "alice", "secret");
    EXPECT_FALSE(strict->CreateFolder("/strict", false));
    EXPECT_FALSE(m_server.Received("USER"));
    EXPECT_FALSE(fs::exists(m_server.Root() / "strict"));
    EXPECT_NE(strict->LastError().find("certificate"), std::string::npos) << strict->LastError();
}

TEST_F(FTPFolders, RequiredTLSNeverFallsBackToPlainText) {
    START_SERVER_OR_SKIP(m_server, "--user", "alice", "--password", "secret");
    // TLS optional on a server without TLS: plain login works (and leaves a connection
    // behind that the strict locations below must not reuse).
    EXPECT_TRUE(Location(0, "alice", "secret")->CreateFolder("/plain", false));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "plain"));

    for (const std::string user : {"alice", ""}) {
        SCOPED_TRACE("user '" + user + "'");
        m_server.ClearLog();
        auto strict = Location(1, user, user.empty() ? "" : "secret");
        EXPECT_FALSE(strict->CreateFolder("/strict", false));
        EXPECT_FALSE(strict->CreateFolder("/strict/tree", true));
        EXPECT_FALSE(m_server.Received("USER"));
        EXPECT_FALSE(m_server.Received("MKD"));
        EXPECT_FALSE(fs::exists(m_server.Root() / "strict"));
    }
}

TEST_F(FTPFolders, ConcurrentCallersOnOneAndOnTwoLocations) {
    START_SERVER_OR_SKIP(m_server);
    auto shared = Location(0);
    auto own = Location(0);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto location = t == 3 ? own : shared;
            for (int r = 0; r < 3; ++r) {
                const std::string path = "/t" + std::to_string(t) + "/r" + std::to_string(r);
                if (DVFileSystem::CreateFolderTree(Path(location, path))) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < 3; ++r)
            EXPECT_TRUE(fs::is_directory(m_server.Root() / ("t" + std::to_string(t)) / ("r" + std::to_string(r))));
}

TEST(FTPWire, ImplicitFTPSSpeaksTLSFromTheFirstByte) {
    FirstBytesListener listener;
    ASSERT_GT(listener.Port(), 0);
    FTPLocation location("127.0.0.1", listener.Port(), Account("alice"), "secret", kFTPProtocolFTPS);
    EXPECT_FALSE(location.CreateFolder("/x", true));
    const std::string bytes = listener.Bytes();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], '\x16') << "a TLS handshake record, not a plain FTP command";
    EXPECT_EQ(bytes[1], '\x03');
}

TEST_F(FTPFolders, SFTPMakesFoldersWithItsOwnCommands) {
    if (std::system(MENVARA_PYTHON " -c 'import paramiko' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-paramiko missing";
    START_SERVER_OR_SKIP(m_server, "--sftp", "--user", "alice", "--password", "secret");
    auto location = Location(kFTPProtocolSFTP, "alice", "secret");

    // One folder: made when its parent exists and it does not.
    EXPECT_TRUE(DVFileSystem::CreateFolder(Path(location, "/Inbox")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "Inbox"));
    EXPECT_FALSE(DVFileSystem::CreateFolder(Path(location, "/Inbox")));
    EXPECT_FALSE(DVFileSystem::CreateFolder(Path(location, "/none/child")));
    EXPECT_TRUE(DVFileSystem::CreateFolder(Path(location, "/Inbox/say \"hi\" \\ there")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "Inbox" / "say \"hi\" \\ there"));

    // A tree: every missing folder on the way, then a listing proves the last one.
    m_server.ClearLog();
    EXPECT_TRUE(DVFileSystem::CreateFolderTree(Path(location, "Inbox/new folder/deeper")));
    EXPECT_TRUE(fs::is_directory(m_server.Root() / "Inbox" / "new folder" / "deeper"));
    std::vector<std::string> requests = m_server.Log();
    std::erase_if(requests, [](const std::string& line) { return line.rfind("USER", 0) == 0; });
    const std::vector<std::string> expected = {"MKDIR /Inbox", "MKDIR /Inbox/new folder",
                                               "MKDIR /Inbox/new folder/deeper", "LIST /Inbox/new folder/deeper/"};
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(DVFileSystem::CreateFolderTree(Path(location, "/Inbox/new folder")));

    // Below a file, or with a wrong password: false.
    std::ofstream(m_server.Root() / "file") << "x";
    EXPECT_FALSE(DVFileSystem::CreateFolderTree(Path(location, "/file/sub")));
    EXPECT_FALSE(DVFileSystem::CreateFolderTree(Path(Location(kFTPProtocolSFTP, "alice", "wrong"), "/w")));
    EXPECT_FALSE(fs::exists(m_server.Root() / "w"));
}

}  // namespace
