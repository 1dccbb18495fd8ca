// Extracts four members (one replacing a file, one in a new folder) into the
// current directory and
// is stopped by a signal: at the n-th rename of the commit, or with n = 0 while
// the second member is being written. The test checks what it leaves.
#include <signal.h>

#include <cstdlib>
#include <string>

#include "archivers/common/extract.h"
#include "dos/dos.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int sig = std::atoi(argv[1]), n = std::atoi(argv[2]);
    dos::Startup();
    archiver::Extraction x;
    if (x.Begin("") != 0) return 3;
    const std::string names[] = {"A.TXT", "B.TXT", "C.TXT", "NEW\\D.TXT"};
    for (int i = 0; i < 4; ++i) {
        if (x.BeginMember(names[i]) != 0) return 4;
        std::string data(100000, char('a' + i));
        x.MemberOutput().Write(data.data(), data.size());
        if (n == 0 && i == 1) raise(sig);
        if (x.EndMember(dos::PackDate(1992, 1, 1), 0, dos::kArchive) != 0) return 5;
    }
    dos::FailRenameForTesting(n, sig);
    x.Commit();
    return 0;  // the signal should have ended it
}
