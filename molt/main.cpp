// molt: converts ARC, PAK and ZIP archives into LHARC archives.
#include <string>

#include "dos/console.h"
#include "dos/drives.h"
#include "dos/names.h"
#include "dos/process.h"
#include "molt/convert.h"
#include "molt/log.h"
#include "molt/startup.h"
#include "molt/state.h"

using namespace molt;

namespace {

// Ctrl-Break ends the program at once: no later step runs, so nothing more is
// deleted and no closing lines are written.
void ShowBreak() {
    dos::console::WriteLine("*Break*");
    dos::Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    dos::Startup();
    dos::OnBreak(ShowBreak);
    dos::OnStop(StopConversion);
    // A working directory that DOS cannot name would put the log and the
    // configuration somewhere else: refuse before anything is touched.
    dos::Location here;
    std::string why;
    if (!dos::CurrentLocation(here, why)) {
        dos::console::SetColor(dos::console::kLightRed, dos::console::Background());
        dos::console::WriteLine(Cat({kBell, dos::HostTextToDos(why)}));
        dos::Exit(1);
    }

    // 1-2: the run state starts at its initial values; bright white on the
    // background found at start.
    run.Background = dos::console::Background();
    SetTextColor(dos::console::kWhite);
    // 3-9
    WriteBanner();
    ReadConfig();
    run.LogFlag = true;
    ReadOptions(CommandWords(argc, argv));
    if (run.LogFlag) CreateLog();
    SearchArchives();
    FinishRun(run.ConvertedCount < 1 && run.FailedCount < 1);
}
