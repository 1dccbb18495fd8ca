// The report: a row per catalogued archive with its sizes and the change in
// whole clusters, the count of replaced archives, and the input drive's free
// space before and after; on the screen page by page, or into "tuck.rpt".
#include <cmath>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/files.h"
#include "dos/keyboard.h"
#include "dos/process.h"
#include "tuck/dos_services.h"
#include "tuck/numbers.h"
#include "tuck/steps.h"

namespace tuck {
namespace {

constexpr const char* kReportFile = "tuck.rpt";
constexpr int kLastRowBeforePause = 22;
constexpr int kLastRowBeforeSummary = 12;

void Check(int dosError) {
    if (dosError != 0) Fail(CodeForDosError(dosError));
}

// Where the report's lines go, with its own column count for tabulation.
struct ReportChannel {
    bool toFile = false;
    dos::File file;
    int column = 1;  // in the file; the screen keeps its own
};

void Put(ReportChannel& ch, const std::string& text) {
    if (!ch.toFile) {
        dos::console::Write(text);
        return;
    }
    Check(ch.file.Write(text.data(), text.size()));
    ch.column += int(text.size());
}

void LineEnd(ReportChannel& ch) {
    if (!ch.toFile) {
        dos::console::Write("\n");
        return;
    }
    Check(ch.file.Write("\r\n", 2));  // a DOS text file
    ch.column = 1;
}

// Blanks up to column n; past it, a new line first.
void TabTo(ReportChannel& ch, int n) {
    int column = ch.toFile ? ch.column : dos::console::Column();
    if (column > n) {
        LineEnd(ch);
        column = 1;
    }
    Put(ch, std::string(size_t(n - column), ' '));
}

// Whole clusters that a size takes, rounded up exactly; kept wide.
int64_t Clusters(float size, int16_t clusterSize) {
    if (clusterSize == 0) return 0;
    return int64_t(std::floor((double(clusterSize) - 1 + double(size)) / double(clusterSize)));
}

void PageHeader(RunState& run, ReportChannel& ch) {
    dos::console::Clear();
    Put(ch, run.TitleText + " - Processing " + run.ReceivedTail);
    LineEnd(ch);
    LineEnd(ch);
    Put(ch, "Filename");
    TabTo(ch, 15);
    Put(ch, "  before");
    for (int p = 1; p <= run.PassCount; ++p) Put(ch, "  after" + run.PassLabel[size_t(p)] + "    diff");
    LineEnd(ch);
    dos::console::GotoXY(1, dos::console::Row());
}

// Always on the screen and the keyboard, wherever the report goes.
void PauseThenHeader(RunState& run, ReportChannel& ch) {
    dos::console::Write("Press ENTER to continue:");
    dos::keyboard::ReadLine();
    PageHeader(run, ch);
}

void ArchiveRow(RunState& run, ReportChannel& ch, size_t i) {
    const Catalogue& t = run.Table;
    Put(ch, t.EntryName[i]);
    TabTo(ch, 15);
    Put(ch, FormatSize(t.SizeBefore[i]));
    for (int p = 1; p <= run.PassCount; ++p) {
        float after = t.SizeAfter[i][size_t(p)];
        int64_t change = Clusters(after, run.ClusterSize) - Clusters(t.SizeBefore[i], run.ClusterSize);
        run.ClusterTotal[size_t(p)] += change;
        Put(ch, FormatSize(after));
        Put(ch, FormatSize(float(change) * float(run.ClusterSize)));
    }
    LineEnd(ch);
}

void Summary(RunState& run, ReportChannel& ch) {
    Put(ch, WholeNumberText(run.ReplacedCount) + "file(s) replaced");
    TabTo(ch, 30);
    Put(ch, " ");
    for (int p = 1; p <= run.PassCount; ++p) {
        Put(ch, FormatSize(float(run.ClusterTotal[size_t(p)]) * float(run.ClusterSize)));
        Put(ch, std::string(8, ' '));
    }
    LineEnd(ch);

    int16_t sectors = 0, bytesPerSector = 0;
    int64_t freeClusters = 0;
    DISKFREE(run.InputDrive, sectors, freeClusters, bytesPerSector);
    run.FreeAfter = float(double(sectors) * double(freeClusters) * double(bytesPerSector));

    LineEnd(ch);
    Put(ch, " Free disk space: ");
    LineEnd(ch);
    Put(ch, "           before " + PictureText(run.FreeBefore));
    LineEnd(ch);
    Put(ch, "           after  " + PictureText(run.FreeAfter));
    LineEnd(ch);
    Put(ch, "           saved  " + SingleText(run.FreeAfter - run.FreeBefore) + " bytes");
    LineEnd(ch);
}

// The written report scrolls by on the screen, without pauses.
void ShowReportFile() {
    std::vector<uint8_t> bytes;
    Check(dos::ReadWholeFile(kReportFile, bytes));
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        dos::console::WriteLine(line);
        start = end + 1;
    }
}

}  // namespace

void EndOfRun(RunState& run) {
    run.Line = 200;
    ReportChannel ch;
    ch.toFile = run.ReportToFile;
    if (ch.toFile) Check(ch.file.Create(kReportFile));
    dos::console::Bell();
    if (!run.CycleOk) {
        dos::console::GotoXY(1, 24);
        dos::console::WriteLine("Aborted due to Error or ESC keyin!");
        dos::console::WriteLine("");
        PauseThenHeader(run, ch);
    } else {
        PageHeader(run, ch);
    }

    for (size_t i = 1; i <= size_t(run.EntryCount); ++i) {
        if (!ch.toFile && dos::console::Row() > kLastRowBeforePause) PauseThenHeader(run, ch);
        ArchiveRow(run, ch, i);
    }
    if (!ch.toFile && dos::console::Row() > kLastRowBeforeSummary) PauseThenHeader(run, ch);
    Summary(run, ch);
    // After the report, the archives left as they were and why: in the file
    // too, for a run that no one watched.
    if (!run.PassedOver.empty()) LineEnd(ch);
    for (const std::string& line : run.PassedOver) {
        Put(ch, line);
        LineEnd(ch);
    }
    if (ch.toFile) {
        Check(ch.file.Close());
        ShowReportFile();
    }
    dos::Exit(0);
}

}  // namespace tuck
