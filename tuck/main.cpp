// tuck: re-packs every ZIP (and ARC) archive of a directory at maximal
// compression, puts the smaller archive in place with the old date, and reports.
#include <new>
#include <string>

#include "dos/console.h"
#include "dos/drives.h"
#include "dos/names.h"
#include "dos/process.h"
#include "tuck/run_state.h"
#include "tuck/steps.h"

namespace {

tuck::RunState State;

// Ctrl-Break ends the program at once; nothing is cleaned up.
void ShowBreak() {
    dos::console::WriteLine("*Break*");
    dos::Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    dos::Startup();
    dos::OnBreak(ShowBreak);
    // A working directory that DOS cannot name is refused before anything else.
    dos::Location here;
    std::string why;
    if (!dos::CurrentLocation(here, why)) {
        dos::console::WriteLine(dos::HostTextToDos(why));
        dos::Exit(1);
    }
    std::string tail = tuck::CommandTailFromArguments(argc, argv);
    try {
        if (!tuck::StartUp(State, tail)) dos::Exit(0);
        if (!tuck::BuildCatalogue(State)) dos::Exit(0);
        tuck::RepackingCycle(State);
        tuck::EndOfRun(State);
    } catch (const tuck::StepFailure& f) {
        tuck::ErrorTrap(State, f.code);
    } catch (const std::bad_alloc&) {
        tuck::ErrorTrap(State, tuck::kOutOfMemory);
    }
    dos::Exit(0);
}
