// Export benchmark: generates an .olm archive of mail (spread over many folders, a
// third of the messages with an attachment) plus contacts and calendars, then
// runs `menvara-cli export` on it to plain MBOX and to EML, each as a process of
// its own as a user runs it, and reports seconds, MB/s of archive, messages per
// second and the process's peak memory. Each export's time is also given as a
// ratio to `cp` of the same archive on the same disk in the same run (the median
// of three copies, each synced to disk), and again with the time it took to
// write the export's output back to disk (syncfs of the output's file system,
// which also writes back whatever else is pending there). The peak memory should
// stay bounded, not grow with the archive nor with the size of one item: what
// grows with the archive is only the archive store's entry index, shown as the
// peak of `menvara-cli list` on the same archive.
//
//   bench_export [--messages N] [--folders F] [--attachment-kb K] [--runs R] [--dir DIR] [--keep] [--cli PATH]
//   bench_export --large [--attachment-mb A] [--body-mb B] [--dir DIR] [--keep] [--cli PATH]
//
// Defaults: 5,000 messages in 200 folders, 110 KB attachments (about 200 MB). The
// issue's full size is --messages 20000 --folders 50 --attachment-kb 100 (about
// 1 GB); it needs that much free space three times over. With --runs R each
// export runs R times and the median is shown beside each run's figures.
// --large exports three archives of one message each: one with an attachment of A MB
// (default 2048), one with a plain body of B MB (default 1024) and one with an HTML
// body of B MB (with a picture it refers to), and shows the peaks.
// The command is the menvara-cli built beside this program unless --cli names one.
// Not run by the tests.
#include "bench/BenchSupport.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace menvara::test;
using namespace menvara::bench;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBodyBytes = 4 * 1024;
size_t attachmentBytes = 110 * 1024;  // every third message: ~41 KB per message on average

std::string Filler(size_t bytes, unsigned seed) {
    // Text lines (mail bodies) or random bytes (attachments) of the given size.
    std::mt19937 random(seed);
    std::string s(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>('a' + random() % 26);
    for (size_t i = 72; i < bytes; i += 73) s[i] = '\n';
    return s;
}

// Answers the number of contacts and of appointments written.
std::pair<size_t, size_t> WriteArchive(const fs::path& path, unsigned messages, unsigned folders) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    OlmBuilder builder(out);
    const std::string local(kOlmLocalMessages);
    const std::string body = Filler(kBodyBytes, 1);
    std::string attachment = Filler(attachmentBytes, 2);
    for (unsigned i = 0; i < messages; ++i) {
        OlmMessage m;
        m.subject = "Message " + std::to_string(i);
        m.messageId = "bench-" + std::to_string(i) + "@example.com";
        m.from = {"Ann", "ann@example.com"};
        m.to = {{"Ben", "ben@example.com"}};
        m.body = body;
        if (i % 3 == 0) {
            attachment[i % attachment.size()] = static_cast<char>('A' + i % 26);
            m.attachments = {{"report-" + std::to_string(i) + ".bin", "application/octet-stream", "", attachment}};
        }
        const unsigned folder = i % folders;
        builder.AddMessage(local + "/Folder " + std::to_string(folder / 20) + "/Sub " + std::to_string(folder), m);
    }
    std::vector<OlmContactItem> contacts;
    std::vector<OlmAppointmentItem> appointments;
    for (int round = 0; round < 100; ++round) {
        for (auto c : SampleContacts()) contacts.push_back(c);
        for (auto a : SampleAppointments()) {
            if (!a.uuid.empty()) a.uuid.append(1, '-').append(std::to_string(round));
            appointments.push_back(a);
        }
    }
    AddContactsDocument(builder, kOlmLocalContacts, contacts);
    AddCalendarDocument(builder, kOlmLocalCalendar, appointments);
    builder.Finish();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return {contacts.size(), appointments.size()};
}

// Writes back everything still cached for the file system that holds path.
void SyncFileSystem(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// `cp` of the archive, synced to disk: the median of three copies, in seconds.
double MedianCopySeconds(const fs::path& archive, const fs::path& dir) {
    const fs::path copy = dir / "copy.olm";
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        fs::remove(copy);
        const std::string cp = "cp '" + archive.string() + "' '" + copy.string() + "' && sync '" + copy.string() + "'";
        const auto start = Clock::now();
        if (std::system(cp.c_str()) != 0) throw std::runtime_error("cp failed");
        times.push_back(Seconds(start));
    }
    fs::remove(copy);
    std::sort(times.begin(), times.end());
    std::printf("%-5s  %8.2f s  %8.1f MB/s  (synced; median of %.2f, %.2f, %.2f s)\n", "cp", times[1],
                static_cast<double>(fs::file_size(archive)) / 1e6 / times[1], times[0], times[1], times[2]);
    return times[1];
}

fs::path cliPath = MENVARA_CLI_PATH;

// Runs menvara-cli with `args`, its standard output and error going to `log`.
ProgramRun RunCli(const std::vector<std::string>& args, const fs::path& log) { return RunProgram(cliPath, args, log); }

// The tail of a command's log, for a run that failed.
void ShowLog(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > 20) lines.erase(lines.begin());
    }
    for (const auto& line : lines) std::fprintf(stderr, "  | %s\n", line.c_str());
}

// The peak memory of `menvara-cli list` on the archive: its entry index and folder tree.
void ShowOpenedPeak(const fs::path& archive, const fs::path& dir) {
    const fs::path log = dir / "list.log";
    const ProgramRun run = RunCli({"list", archive.string()}, log);
    std::printf("%-5s  %8.2f s  peak %7.1f MB  (menvara-cli list: the archive opened)\n", "open", run.seconds,
                run.peakMb);
    if (run.status != 0) ShowLog(log);
    fs::remove(log);
}

struct ExportResult {
    bool ok = false;
    double seconds = 0;
    double synced = 0;
    double peakMb = 0;
};

// Exports the archive with menvara-cli into a new `destination`, then syncs
// what it wrote; prints one result line (with the ratio to cp when cpSeconds > 0).
ExportResult ExportWithCli(const fs::path& archive, const fs::path& destination, const char* format,
                           unsigned messages, double cpSeconds) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    const fs::path log = destination.string() + ".log";
    // Nothing written before waits to be written back while the export runs.
    SyncFileSystem(destination);
    const auto start = Clock::now();
    const ProgramRun run = RunCli({"export", "--format", format, "--to", destination.string(), archive.string()}, log);
    SyncFileSystem(destination);
    ExportResult result;
    result.seconds = run.seconds;
    result.synced = Seconds(start);
    result.peakMb = run.peakMb;
    result.ok = run.status == 0;
    const double mb = static_cast<double>(fs::file_size(archive)) / 1e6;
    std::printf("%-5s  %8.2f s  %8.1f MB/s  %9.0f msgs/s", format, run.seconds, mb / run.seconds,
                messages / run.seconds);
    if (cpSeconds > 0) std::printf("  = %5.2fx cp", run.seconds / cpSeconds);
    std::printf("  (synced %.2f s", result.synced);
    if (cpSeconds > 0) std::printf(" = %.2fx", result.synced / cpSeconds);
    std::printf(")  peak %7.1f MB  exit %d\n", run.peakMb, run.status);
    if (!result.ok) ShowLog(log);
    fs::remove(log);
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

enum class LargeItem { Attachment, Body, Html };

const char* LargeItemName(LargeItem item) {
    switch (item) {
        case LargeItem::Attachment: return "attachment";
        case LargeItem::Body: return "body";
        case LargeItem::Html: return "HTML body";
    }
    return "";
}

// HTML of paragraphs, lists and a table, about `bytes` long, referring to one picture.
std::string HtmlFiller(size_t bytes) {
    const std::string text = Filler(4096, 5);
    std::string html = "<html><head><style>p { margin: 0 }</style></head><body>\n<img src=\"cid:picture\">\n";
    html.reserve(bytes + 4096);
    for (size_t k = 0; html.size() < bytes; ++k) {
        const size_t at = (k * 131) % 3000;
        html += "<p>Paragraph " + std::to_string(k) + " &amp; caf&eacute;&nbsp;" + text.substr(at, 60 + k % 40) + "</p>\n";
        if (k % 100 == 0) html += "<ul><li>one</li><li>two <b>bold</b></li></ul><table><tr><td>a</td><td>b</td></tr></table>\n";
    }
    return html + "</body></html>\n";
}

// One message whose attachment or body is `megabytes` large.
void WriteLargeArchive(const fs::path& path, size_t megabytes, LargeItem item) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    OlmBuilder builder(out);
    OlmMessage m;
    m.subject = std::string("Large ") + LargeItemName(item);
    m.messageId = "large@example.com";
    m.from = {"Ann", "ann@example.com"};
    m.to = {{"Ben", "ben@example.com"}};
    switch (item) {
        case LargeItem::Attachment:
            m.body = "See the attachment.";
            m.attachments = {{"large.bin", "application/octet-stream", "", Filler(megabytes << 20, 3)}};
            break;
        case LargeItem::Body: m.body = Filler(megabytes << 20, 4); break;
        case LargeItem::Html:
            m.body = "The plain text.";
            m.htmlBody = HtmlFiller(megabytes << 20);
            m.attachments = {{"picture.png", "image/png", "picture", Filler(20000, 6)}};
            break;
    }
    builder.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    builder.Finish();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

int RunLarge(const fs::path& dir, size_t attachmentMb, size_t bodyMb) {
    int failures = 0;
    for (const LargeItem item : {LargeItem::Attachment, LargeItem::Body, LargeItem::Html}) {
        const size_t size = item == LargeItem::Attachment ? attachmentMb : bodyMb;
        const std::string tag = item == LargeItem::Attachment ? "attachment" : item == LargeItem::Body ? "body" : "html";
        const fs::path archive = dir / (tag + ".olm");
        RunInChild([&] {  // the archive's text is built in memory: not in this process
            WriteLargeArchive(archive, size, item);
            return 0;
        });
        std::printf("archive: one message with a %zu MB %s, %.1f MB\n", size, LargeItemName(item),
                    static_cast<double>(fs::file_size(archive)) / 1e6);
        for (const char* format : {"mbox", "eml"}) {
            const fs::path to = dir / (std::string(format) + "-" + tag);
            if (!ExportWithCli(archive, to, format, 1, 0).ok) ++failures;
            fs::remove_all(to);
        }
        fs::remove(archive);
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned messages = 5000;
    unsigned folders = 200;
    size_t attachmentMb = 2048, bodyMb = 1024;
    bool large = false;
    fs::path dir;
    bool keep = false;
    unsigned runs = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) messages = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--folders") == 0 && i + 1 < argc) folders = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--attachment-kb") == 0 && i + 1 < argc) attachmentBytes = std::stoul(argv[++i]) * 1024;
        else if (std::strcmp(argv[i], "--attachment-mb") == 0 && i + 1 < argc) attachmentMb = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--body-mb") == 0 && i + 1 < argc) bodyMb = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--large") == 0) large = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::stoul(argv[++i]);
        else if (std::strcmp(argv[i], "--cli") == 0 && i + 1 < argc) cliPath = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: bench_export [--messages N] [--folders F] [--attachment-kb K] [--runs R] [--dir DIR]"
                         " [--keep] [--cli PATH]\n"
                         "       bench_export --large [--attachment-mb A] [--body-mb B] [--dir DIR] [--keep] [--cli PATH]\n");
            return 2;
        }
    }
    if (folders == 0) folders = 1;
    if (runs == 0) runs = 1;
    try {
        if (!fs::exists(cliPath)) throw std::runtime_error(cliPath.string() + " not found (build menvara-cli or give --cli)");
        if (dir.empty()) dir = MakeTempDir("menvara-bench-export");
        fs::create_directories(dir);
        if (large) {
            const int failures = RunLarge(dir, attachmentMb, bodyMb);
            if (!keep) fs::remove_all(dir);
            return failures == 0 ? 0 : 1;
        }
        const fs::path archive = dir / "bench.olm";
        const auto writeStart = Clock::now();
        const auto [contacts, appointments] = WriteArchive(archive, messages, folders);
        const double mb = static_cast<double>(fs::file_size(archive)) / 1e6;
        std::printf("archive: %u messages in %u folders, %zu contacts, %zu appointments, %.1f MB (written in %.1f s)\n",
                    messages, folders, contacts, appointments, mb, Seconds(writeStart));
        std::printf("largest item: about %.1f MB (a message with its attachment)\n",
                    (kBodyBytes + attachmentBytes) * 4.0 / 3.0 / 1e6);
        SyncFileSystem(dir);

        ShowOpenedPeak(archive, dir);
        const double cpSeconds = MedianCopySeconds(archive, dir);
        int failures = 0;
        for (const char* format : {"mbox", "eml"}) {
            std::vector<double> times, peaks;
            for (unsigned run = 0; run < runs; ++run) {
                const ExportResult result = ExportWithCli(archive, dir / format, format, messages, cpSeconds);
                if (!result.ok) ++failures;
                times.push_back(result.seconds);
                peaks.push_back(result.peakMb);
                if (!keep || run + 1 < runs) fs::remove_all(dir / format);
            }
            if (runs > 1)
                std::printf("%-5s  median %.2f s = %.2fx cp, peak %.1f MB at most\n", format, Median(times),
                            Median(times) / cpSeconds, *std::max_element(peaks.begin(), peaks.end()));
        }
        if (!keep) fs::remove_all(dir);
        else std::printf("kept in %s\n", dir.string().c_str());
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        return 1;
    }
}
