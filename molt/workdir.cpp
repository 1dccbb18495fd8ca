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

}  // namespace

void ClearWorkDir(std::string_view dirIn) {
    DirArgument dir = dirIn;
    dos::DirSearch search;
    FilePath pattern = Cat({dir, "\\*.*"});
    // Hidden and system files too: the unpackers restore those attributes.
    for (int e = search.First(pattern, dos::kHidden | dos::kSystem); e == 0; e = search.Next()) {
        const std::string& name = search.Found().name;
        FilePath file = Cat({dir, "\\", name});
        dos::SetAttributes(file, dos::kArchive);
        Screen(Cat({"Deleting ", dir, "\\", name}));
        dos::DeleteFile(file);
    }
}

void DropWorkDir(std::string_view dirIn) {
    DirArgument dir = dirIn;
    std::vector<std::string> names;
    dos::DirSearch search;
    // Hidden and system members too, as ClearWorkDir takes them, or the
    // directory would stay and stop the next run.
    for (int e = search.First(FilePath(Cat({dir, "\\*.*"})), dos::kHidden | dos::kSystem); e == 0;
         e = search.Next())
        names.push_back(search.Found().name);
    for (const std::string& name : names) {
        FilePath file = Cat({dir, "\\", name});
        dos::SetAttributes(file, dos::kArchive);
        dos::DeleteFile(file);
    }
    dos::RemoveDir(FilePath(dir));
}

void RemoveWorkDir(std::string_view dirIn) {
    DirArgument dir = dirIn;
    ClearWorkDir(dir);
    dos::RemoveDir(FilePath(dir));
}

std::string UpperCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace molt
