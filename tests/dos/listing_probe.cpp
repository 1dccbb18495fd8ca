// Started by listing_test: for each DOS path given, prints "1" or "0" as it
// exists, and then how many folders it read from the host. An argument
// "+PATH" creates that file and "-PATH" deletes it, as the platform does;
// "!HOST" creates a host file behind the platform's back; "@DIR" opens a
// writer in that folder (which puts right what a dead writer left there);
// "--child" hands the arguments after it to a second probe and prints what
// that one printed.
#include <cstdio>
#include <string>
#include <vector>

#include "dos/batch.h"
#include "dos/files.h"
#include "dos/hostdir.h"
#include "dos/process.h"

int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--child") {
            std::string line;
            dos::Run(dos::SelfDirectory() + "/listing_probe",
                     std::vector<std::string>(argv + i + 1, argv + argc), line);
            std::printf("%s\n", line.c_str());
            return 0;
        }
        if (a[0] == '+') {
            dos::File f;
            if (f.Create(a.substr(1)) != 0) return 1;
        } else if (a[0] == '-') {
            if (dos::DeleteFile(a.substr(1)) != 0) return 1;
        } else if (a[0] == '@') {
            dos::Batch b;
            if (b.Open(a.substr(1)) != 0) return 1;
        } else if (a[0] == '!') {
            FILE* f = std::fopen(a.c_str() + 1, "wb");
            if (!f) return 1;
            std::fclose(f);
        } else {
            out += dos::Exists(a) ? "1 " : "0 ";
        }
    }
    std::printf("%sreads %zu\n", out.c_str(), dos::HostDirReads());
    return 0;
}
