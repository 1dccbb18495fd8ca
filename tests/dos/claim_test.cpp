// A folder claimed by one process is refused to every other until that
// process ends, a SIGKILL included.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/claim.h"
#include "support/temp_drive.h"

using support::TempDrive;

TEST(Claim, OneProcessHoldsAFolderUntilItEndsHoweverItEnds) {
    TempDrive t;
    t.Dir("WORK");
    t.Dir("OTHER");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        char got = dos::ClaimFolder("C:\\WORK") == dos::Claim::kMine ? 'y' : 'n';
        if (write(ready[1], &got, 1) != 1) _exit(1);
        for (;;) pause();
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    // Any spelling of the folder names the same claim; another folder is free.
    EXPECT_EQ(dos::ClaimFolder("C:\\WORK"), dos::Claim::kInUse);
    EXPECT_EQ(dos::ClaimFolder("c:\\work\\"), dos::Claim::kInUse);
    EXPECT_EQ(dos::ClaimFolder("C:\\OTHER"), dos::Claim::kMine);
    EXPECT_EQ(dos::ClaimFolder("C:\\NONE"), dos::Claim::kUnknown);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(dos::ClaimFolder("C:\\WORK"), dos::Claim::kMine);
    // Released, the claims leave no file behind in the shared folder.
    struct stat st;
    ASSERT_EQ(stat(t.Host("WORK").c_str(), &st), 0);
    const std::string file = std::string(P_tmpdir) + "/.dos-claim-" + std::to_string(st.st_dev) + "-" +
                             std::to_string(st.st_ino);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    dos::ReleaseClaims();
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    close(ready[0]);
    close(ready[1]);
}
