// Started by listing_test: looks up each DOS path given and prints, on one
// line, "1" or "0" for each and then how many folders it read from the host.
#include <cstdio>
#include <string>

#include "dos/files.h"
#include "dos/hostdir.h"

int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) out += dos::Exists(argv[i]) ? "1 " : "0 ";
    std::printf("%sreads %zu\n", out.c_str(), dos::HostDirReads());
    return 0;
}
