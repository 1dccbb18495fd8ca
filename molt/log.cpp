#include "molt/log.h"

#include <cstdio>

#include "dos/console.h"
#include "dos/files.h"
#include "dos/process.h"
#include "molt/clock.h"
#include "molt/state.h"
#include "molt/text.h"

namespace molt {
namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kTildes =
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";
constexpr size_t kEndMarkWindow = 128;
constexpr char kEndMark = 26;  // Ctrl-Z

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Opens the existing log for writing at its end. A Ctrl-Z in the last 128
// bytes is the DOS end of the text: the file is cut at the first one.
void ReopenLog() {
    dos::File& log = run.Log;
    if (log.IsOpen())
        if (int e = log.Close()) Fatal(e, "LogLine close");
    if (int e = log.Open(kLogName, dos::File::kReadWrite)) Fatal(e, "LogLine open");
    int64_t size = 0;
    if (int e = log.Size(size)) Fatal(e, "LogLine size");
    int64_t from = size > int64_t(kEndMarkWindow) ? size - int64_t(kEndMarkWindow) : 0;
    char tail[kEndMarkWindow];
    size_t got = 0;
    if (int e = log.Seek(from)) Fatal(e, "LogLine seek");
    if (int e = log.Read(tail, size_t(size - from), got)) Fatal(e, "LogLine read");
    int64_t end = size;
    for (size_t i = 0; i < got; ++i)
        if (tail[i] == kEndMark) {
            end = from + int64_t(i);
            if (int e = log.Truncate(end)) Fatal(e, "LogLine truncate");
            break;
        }
    if (int e = log.Seek(end)) Fatal(e, "LogLine seek");
    run.LogStatus = LogState::kAppending;
}

void AppendLog(std::string_view line) {
    ReopenLog();
    std::string bytes = Cat({line, "\r\n"});
    if (int e = run.Log.Write(bytes.data(), bytes.size())) Fatal(e, "LogLine write");
}

}  // namespace

void Screen(std::string_view text) { dos::console::WriteLine(text); }

void SetTextColor(int color) { dos::console::SetColor(color, run.Background); }

void LogLine(std::string_view text) {
    Text<kLineLimit> line = text;
    Screen(line);
    if (!run.LogFlag) return;
    AppendLog(line);
}

void CreateLog() {
    if (run.Log.Open(kLogName, dos::File::kRead) == 0) {
        // Stays open for reading until the first line reopens it for appending.
        run.LogStatus = LogState::kReading;
        return;
    }
    if (int e = run.Log.Create(kLogName)) Fatal(e, "CreateLog");
    AppendLog("");
    AppendLog("Moltmaster v1.5 - converts ARC/PAK/ZIP to LHARC - conversion log");
    AppendLog(kTildes);
    AppendLog(Cat({"Log created on ", DateText(), " at ", TimeText()}));
}

std::string DateTextOf(int year, int month, int day) {
    const char* name = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "???";
    return Cat({TwoDigits(day), " ", name, " ", std::to_string(year)});
}

std::string TimeTextOf(int hour, int minute) {
    bool pm = hour >= 12;
    int h = hour % 12;
    if (h == 0) h = 12;
    return Cat({TwoDigits(h), ":", TwoDigits(minute), pm ? " pm" : " am"});
}

std::string DateText() {
    dos::DateTime t = Clock();
    return DateTextOf(t.year, t.month, t.day);
}

std::string TimeText() {
    dos::DateTime t = Clock();
    return TimeTextOf(t.hour, t.minute);
}

std::string IntText(int32_t value) { return std::to_string(value); }

void FinishRun(bool failed) {
    Screen("");
    if (failed) {
        LogLine(Cat({TimeText(), " - Error of some sort; no more work to be done!"}));
    } else {
        LogLine("");
        LogLine(Cat({TimeText(), " - ", IntText(run.ConvertedCount), " file(s) converted."}));
        if (run.FailedCount > 0)
            LogLine(Cat({TimeText(), " - ", IntText(run.FailedCount),
                         " file(s) failed and left as they were."}));
    }
    if (run.LogFlag) {
        if (int e = run.Log.Close()) Fatal(e, "FinishRun");
        run.LogStatus = LogState::kClosed;
    }
    Screen("");
    Screen("Thanks for using Moltmaster!");
    dos::Exit(0);
}

void Fatal(int error, std::string_view location) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", error);
    SetTextColor(dos::console::kLightRed);
    Screen(Cat({"Runtime error ", number, " at ", location, "."}));
    SetTextColor(dos::console::kWhite);
    dos::Exit(error > 0 && error < 256 ? error : 255);
}

}  // namespace molt
