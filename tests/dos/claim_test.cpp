// A folder claimed by one process is refused to every other until that
// process ends, a SIGKILL included.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/claim.h"
#include "temp_tree.h"

TEST(Claim, OneProcessHoldsAFolderUntilItEndsHoweverItEnds) {
    TempTree t;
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
    close(ready[0]);
    close(ready[1]);
}
