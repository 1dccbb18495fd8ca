// The archive catalogue: one search of the input specification, every match
// recorded with its name, size, date and time before any archive is touched.
#include <string>

#include "dos/console.h"
#include "dos/names.h"
#include "tuck/dos_services.h"
#include "tuck/steps.h"

namespace tuck {

bool BuildCatalogue(RunState& run) {
    run.SearchSpec = run.InputDrive + ":" + run.InputDir + run.FileMask;
    FINDFIRSTF(run.SearchSpec + '\0', 0, run.DosError);
    for (const dos::FoldedName& f : FoldedOfSearch()) {
        run.PassedOver.push_back(run.InputDrive + ":" + run.InputDir + f.name + " is left as it was: " +
                                 "the host files " + dos::HostNamesText(f.hosts) + " have that one DOS name.");
        dos::console::WriteLine(run.PassedOver.back());
    }
    if (run.DosError != 0) {
        dos::console::WriteLine("No matching files found for " + run.SearchSpec);
        return false;
    }
    Catalogue& t = run.Table;
    while (run.DosError == 0) {
        std::string name(12, ' ');
        int16_t length = 0;
        GETNAMEF(name, length);
        if (length < 0) {
            dos::console::WriteLine("GETNAMEF logical error.");
            return false;
        }
        name.resize(size_t(length));
        size_t row = size_t(++run.EntryCount);
        t.EntryName.resize(row + 1);
        t.SizeBefore.resize(row + 1);
        t.SizeAfter.resize(row + 1);
        t.Stamp.resize(row + 1);
        auto& stamp = t.Stamp[row];
        GETDATEF(stamp[kMonth], stamp[kDay], stamp[kYear]);
        GETTIMEF(stamp[kHour], stamp[kMinute], stamp[kSecond]);
        int16_t low = 0, high = 0;
        GETSIZEF(low, high);
        // Both halves are unsigned: a size never reads negative, not even past 2 GB.
        double size = double(uint16_t(high)) * 65536.0 + double(uint16_t(low));
        t.EntryName[row] = name;
        t.SizeBefore[row] = float(size);
        t.SizeAfter[row] = {0.0f, float(size), float(size), float(size)};
        FINDNEXTF(run.DosError);
    }
    return true;
}

}  // namespace tuck
