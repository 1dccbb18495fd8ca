#include "molt/workdir.h"

#include <string>
#include <vector>

#include "dos/files.h"
#include "dos/find.h"
#include "molt/log.h"
#include "molt/text.h"

namespace molt {
namespace {

// A path handed to the file system holds at most 79 characters.
using FilePath = Text<79>;
using DirArgument = Text<255>;

// Hidden and system files too: the unpackers restore those attributes, and
// a file left would keep the directory and stop the next run. The names are
// taken before any goes, so the search never runs over its own deletions.
void DeleteFilesOf(const DirArgument& dir, bool show) {
    std::vector<std::string> names;
    dos::DirSearch search;
    for (int e = search.First(FilePath(Cat({dir, "\\*.*"})), dos::kHidden | dos::kSystem); e == 0;
         e = search.Next())
        names.push_back(search.Found().name);
    for (const std::string& name : names) {
        FilePath file = Cat({dir, "\\", name});
        dos::SetAttributes(file, dos::kArchive);
        if (show) Screen(Cat({"Deleting ", dir, "\\", name}));
        dos::DeleteFile(file);
    }
}

}  // namespace

void ClearWorkDir(std::string_view dir) { DeleteFilesOf(DirArgument(dir), true); }

void DropWorkDir(std::string_view dirIn) {
    DirArgument dir = dirIn;
    DeleteFilesOf(dir, false);
    dos::RemoveDir(FilePath(dir));
}

void RemoveWorkDir(std::string_view dirIn) {
    DirArgument dir = dirIn;
    DeleteFilesOf(dir, true);
    dos::RemoveDir(FilePath(dir));
}

std::string UpperCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace molt
