// Extracts three members (one replacing a file) into the current directory and
// is stopped by a signal: at the n-th step (link or rename) of the commit, or
// with n = 0 while the second member is being written. Signal 0: no signal,
// the commit is made. The test checks what it leaves.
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
    const std::string names[] = {"A.TXT", "B.TXT", "C.TXT"};
    for (int i = 0; i < 3; ++i) {
        if (x.BeginMember(names[i]) != 0) return 4;
        std::string data(100000, char('a' + i));
        x.MemberOutput().Write(data.data(), data.size());
        if (sig != 0 && n == 0 && i == 1) raise(sig);
        if (x.EndMember(dos::PackDate(1992, 1, 1), 0, dos::kArchive) != 0) return 5;
    }
    if (sig == 0) return x.Commit() == 0 ? 0 : 6;
    dos::FailRenameForTesting(n, sig);
    x.Commit();
    return 0;  // the signal should have ended it
}
