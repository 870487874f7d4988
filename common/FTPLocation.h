#pragma once
// An FTP, FTPS or SFTP account on which folders are created with QUOTE commands.
//
// A location keeps one libcurl handle for all its operations and runs them one at a
// time; two locations may transfer at the same time.
#include "common/TransferService.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How a location is reached.
using FTPProtocol = int32_t;
constexpr FTPProtocol kFTPProtocolTLSOptional = 0;  // plain FTP, TLS when offered, no certificate checks
constexpr FTPProtocol kFTPProtocolTLSRequired = 1;  // FTP with TLS required (explicit)
constexpr FTPProtocol kFTPProtocolFTPS = 2;         // FTPS (implicit TLS)
constexpr FTPProtocol kFTPProtocolSFTP = 3;

// Asked for the password of an account that has none; supplied by the embedding
// application.
class IFTPCredentialProvider {
public:
    virtual ~IFTPCredentialProvider() = default;
    // Fills in password for the account (the location's base64 account text). May
    // raise a standard exception.
    virtual void RequestPassword(const std::string& accountText, std::string& password) = 0;
};

// The process-wide credential provider; empty unless the embedding sets one.
void SetFTPCredentialProvider(std::shared_ptr<IFTPCredentialProvider> provider);
std::shared_ptr<IFTPCredentialProvider> GetFTPCredentialProvider();

// Base64-decodes the account text and splits it at "|" (adjacent separators count as
// one): the first piece goes to first, the second to second; an output without a piece
// stays unchanged.
void DecodeCredentials(const std::string& accountText, std::string& first, std::string& second);

class FTPLocation;

// The location's handle, held with the location's mutex until this value is destroyed.
struct LockedCurlHandle {
    std::shared_ptr<CurlW> curl;
    std::unique_lock<std::mutex> lock;
    // CURLE_OK, or why the location cannot be used (no password and no provider).
    CURLcode status = CURLE_OK;
};

class FTPLocation {
public:
    // accountText: base64 of "<first>|<user name>".
    FTPLocation(std::string host, int32_t port, std::string accountText, std::string password,
                FTPProtocol protocol);

    FTPLocation(const FTPLocation&) = delete;
    FTPLocation& operator=(const FTPLocation&) = delete;

    // "sftp://", "ftps://" or "ftp://", then host:port; no path.
    std::string GetBaseURL() const;
    std::string GetUserName() const;

    // The location's handle, reset to the base URL with the login and TLS options set.
    LockedCurlHandle Connect();

    // Creates the folder at path: only its last component (recursive false) or every
    // missing component (recursive true). FTP and FTPS change into the parent and make
    // the folder; a recursive call first probes which folders exist and stops at the
    // first failed connection or login. SFTP makes the folders with its own "mkdir"
    // command. True on success; otherwise libcurl's error text is left in LastError().
    // A path holding CR, LF or NUL is refused: such a byte would end the command early
    // and send the rest as a command of its own.
    bool CreateFolder(const std::string& path, bool recursive);

    // libcurl's text of the last error (or the refusal of CreateFolder).
    std::string LastError();

    const std::string& Host() const { return m_host; }
    int32_t Port() const { return m_port; }
    FTPProtocol Protocol() const { return m_protocol; }

private:
    // One transfer running the QUOTE commands on the base URL (or on url, whose body
    // goes to output); answers libcurl's result.
    CURLcode RunCommands(CurlW& curl, const std::vector<std::string>& commands, const std::string& url = "",
                         const std::shared_ptr<DVDataStreamOut>& output = nullptr);
    bool CreateFolderSFTP(CurlW& curl, const std::string& path, bool recursive);

    std::string m_host;
    int32_t m_port;
    std::string m_accountText;
    std::string m_password;
    FTPProtocol m_protocol;
    std::shared_ptr<CurlW> m_connection;
    std::mutex m_mutex;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};
