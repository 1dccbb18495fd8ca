// Archives that hold folders, re-packed by tuck with our own archivers in a
// fresh drive: a tree of DOS paths comes back whole, with its empty folders,
// and is read the same by Info-ZIP and 7-Zip; a tree that DOS cannot hold is
// left exactly as it was, with the reason.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "sandbox.h"

namespace {

const std::string kText = [] {
    std::string t;
    for (int i = 0; i < 1500; ++i) t += "line " + std::to_string(i % 71) + " of a member in a folder\r\n";
    return t;
}();

// A tree in MAKE: names ending in '/' are folders, the rest files of kText
// (each of its own length, so that no two are alike), all dated 1 May 1996;
// a file RO.TXT is read-only.
std::string MakeTree(const Sandbox& s, const std::vector<std::string>& names) {
    std::string dir = s.Host("MAKE");
    fs::remove_all(dir);
    fs::create_directories(dir);
    size_t n = 0;
    for (const std::string& name : names) {
        if (name.back() == '/') {
            fs::create_directories(dir + "/" + name);
            continue;
        }
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        WriteText(dir + "/" + name, kText.substr(0, kText.size() - 7 * ++n));
    }
    Sandbox::Shell("cd " + Quote(dir) + " && find . -exec env TZ=UTC touch -t 199605011200.00 {} + && find . -name RO.TXT -exec chmod 444 {} +");
    return dir;
}

// zip -r -0 of the tree's top-level entries; with flat, no folder entries.
void ZipTree(const Sandbox& s, const std::string& rel, const std::vector<std::string>& names, bool flat = false) {
    std::string dir = MakeTree(s, names), top;
    std::set<std::string> tops;
    for (const std::string& n : names) tops.insert(n.substr(0, n.find('/')));
    for (const std::string& t : tops) top += " " + Quote(t);
    Sandbox::Shell("cd " + Quote(dir) + " && zip -q -X -r -0 " + (flat ? "-D " : "") + "out.zip" + top);
    fs::copy_file(dir + "/out.zip", s.Host(rel), fs::copy_options::overwrite_existing);
}

// Every byte of what unzip extracts from an archive: path -> content, folders as "/".
std::map<std::string, std::string> Unzipped(const Sandbox& s, const std::string& rel) {
    std::string out = s.Host("UNZIPPED");
    fs::remove_all(out);
    fs::create_directories(out);
    Sandbox::Shell("unzip -qq " + Quote(s.Host(rel)) + " -d " + Quote(out));
    std::map<std::string, std::string> tree;
    for (auto& e : fs::recursive_directory_iterator(out)) {
        std::string path = fs::relative(e.path(), out).string();
        tree[path] = e.is_directory() ? "/" : ReadText(e.path().string());
    }
    return tree;
}

// The lines a command prints, sorted.
std::set<std::string> Lines(const std::string& cmd) {
    std::string file = (fs::temp_directory_path() / ("tuckfolders-" + std::to_string(getpid()))).string();
    Sandbox::Shell(cmd + " > " + Quote(file));
    std::istringstream in(ReadText(file));
    fs::remove(file);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// A path as unzip writes it, compared without case and without the form of
// its characters above ASCII: unzip renders code page 437 names in one
// character set or another by the archive's "made by" version.
std::string Shown(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x80) out += char(std::toupper(c));
        else if (c >= 0xC0) out += '?';
    }
    return out;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct TreeCase {
    const char* name;
    std::vector<std::string> tree;
    bool flat;         // zip -D: no folder entries
    const char* left;  // empty: re-packed; else why it is left as it was
    std::string from = "", to = "";  // bytes of the names replaced, to make what zip will not
};

const TreeCase kTrees[] = {
    {"ThreeLevels", {"GAME/GAME.EXE", "GAME/DATA/LEVELS/L1.DAT", "GAME/DATA/L2.DAT", "READ.ME"}, false, ""},
    {"ReadOnlyFileInAFolder", {"GAME/DATA/RO.TXT", "GAME/GAME.EXE"}, false, ""},
    {"EmptyFolders", {"GAME/SAVES/", "GAME/CFG/NONE/", "GAME/GAME.EXE", "EMPTY/"}, false, ""},
    {"FolderAndFileOfOneName", {"DOCS/READ.ME", "READ.ME", "X/DOCS", "X/Y/READ.ME"}, false, ""},
    {"PathsWithoutFolderEntries", {"SUB/A.TXT", "SUB/DEEP/B.TXT"}, true, ""},
    {"LongFolderName",
     {"longfolder/a.txt", "READ.ME"},
     false,
     "PKUNZIP: longfolder/: is not a valid DOS 8.3 name; nothing extracted"},
    {"LongFileNameInAFolder",
     {"SUB/longfilename.txt", "READ.ME"},
     true,
     "PKUNZIP: SUB/longfilename.txt: its part longfilename.txt is not a valid DOS 8.3 name; nothing extracted"},
    {"DeviceNameFolder",
     {"READ.ME", "aux/a.txt"},
     true,
     "PKUNZIP: aux/a.txt: its part aux is a DOS device name; nothing extracted"},
    {"ParentFolder",
     {"READ.ME", "XX/EVIL.TXT"},
     true,
     "PKUNZIP: ../EVIL.TXT: has a '..' part; nothing extracted",
     "XX/EVIL",
     "../EVIL"},
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class TreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(TreeTest, RepackedWholeOrLeftAsItWas) {
    const TreeCase& c = GetParam();
    Sandbox s;
    auto env = s.OwnArchivers();
    ZipTree(s, "BBS/TREE.ZIP", c.tree, c.flat);
    if (!c.from.empty()) {
        std::string bytes = s.Content("BBS/TREE.ZIP");
        for (size_t at; (at = bytes.find(c.from)) != std::string::npos;) bytes.replace(at, c.from.size(), c.to);
        WriteText(s.Host("BBS/TREE.ZIP"), bytes);
    }
    s.SetTime("BBS/TREE.ZIP", "199403151230.44");
    const std::string old = s.Content("BBS/TREE.ZIP");
    const auto oldTree = c.from.empty() ? Unzipped(s, "BBS/TREE.ZIP") : std::map<std::string, std::string>();
    const time_t stamp = s.Mtime("BBS/TREE.ZIP");

    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "", "WORK", env);
    EXPECT_EQ(out.screen.find("Error"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find("pkunzip -d C:\\BBS\\TREE.ZIP\n"), std::string::npos) << out.screen;
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});  // the tree is gone again
    EXPECT_EQ(s.Mtime("BBS/TREE.ZIP"), stamp);
    if (*c.left) {
        EXPECT_EQ(s.Content("BBS/TREE.ZIP"), old);
        EXPECT_NE(out.screen.find("C:\\BBS\\TREE.ZIP is left as it was: " + std::string(c.left) + ".\n"),
                  std::string::npos)
            << out.screen;
        EXPECT_EQ(out.screen.find("pkzip"), std::string::npos) << out.screen;
        return;
    }
    EXPECT_NE(out.screen.find("pkzip -aex -rp TREE.ZIP *.*\n"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find(" 1 file(s) replaced"), std::string::npos) << out.screen;
    EXPECT_LT(s.Size("BBS/TREE.ZIP"), int64_t(old.size()));
    // Every path, folder and byte as it was.
    EXPECT_EQ(Unzipped(s, "BBS/TREE.ZIP"), oldTree);
    // The independent readers show the same paths: every file, and each empty folder.
    std::set<std::string> paths, folders;
    for (const std::string& n : c.tree) {
        bool emptyFolder = n.back() == '/';
        for (const std::string& m : c.tree) emptyFolder = emptyFolder && (m == n || m.rfind(n, 0) != 0);
        if (n.back() != '/' || emptyFolder) paths.insert(Upper(n));
        if (emptyFolder) folders.insert(Upper(n.substr(0, n.size() - 1)));
    }
    const std::string zip = Quote(s.Host("BBS/TREE.ZIP"));
    EXPECT_EQ(Lines("unzip -Z1 " + zip), paths);
    EXPECT_EQ(Lines("unzip -l " + zip + " | awk 'NR > 3 && !/^-/ && NF == 4 { print $4 }'"), paths);
    EXPECT_EQ(Lines("unzip -t " + zip + " | awk '/testing:/ { print $2 }'"), paths);
    std::set<std::string> seven;
    for (const std::string& p : paths) seven.insert(p.back() == '/' ? p.substr(0, p.size() - 1) : p);
    EXPECT_EQ(Lines("7z l -slt " + zip + " | sed -n 's/^Path = //p' | grep -v '^/'"), seven);
    EXPECT_EQ(Lines("7z l -slt " + zip + " | awk '/^Attributes = D/ { n++ } END { print n + 0 }'"),
              std::set<std::string>{std::to_string(folders.size())});
    Sandbox::Shell("unzip -tqq " + zip + " && 7z t " + zip + " >/dev/null");
    // Every member keeps its date, empty folders too.
    EXPECT_EQ(Lines("TZ=UTC zipinfo -T " + zip + " | awk '/^[-d]/ { print $7 }'"),
              std::set<std::string>{"19960501.120000"});
}

INSTANTIATE_TEST_SUITE_P(Tuck, TreeTest, testing::ValuesIn(kTrees),
                         [](const testing::TestParamInfo<TreeCase>& i) { return i.param.name; });

// The shared vectors that hold folders (empty ones among them, and names in
// code page 437), re-packed in one run: each comes back whole, path for path
// and byte for byte, and one that was replaced keeps its date. The one whose
// names unzip shows from Unicode Path fields, which a re-pack would drop, is
// left as it was.
TEST(TuckFolders, SharedVectorsWithFolders) {
    const std::string root = std::string(TESTDATA_DIR) + "/zip";
    if (!fs::is_directory(root)) GTEST_SKIP() << "shared vectors absent: " << root;
    Sandbox s;
    auto env = s.OwnArchivers();
    std::map<std::string, std::map<std::string, std::string>> before;
    std::map<std::string, std::string> old;
    std::set<std::string> kept;
    int n = 0;
    for (auto& e : fs::directory_iterator(root)) {
        std::string ext = Upper(e.path().extension().string());
        if (ext != ".ZIP") continue;
        bool folders = false;
        for (const std::string& line : Lines("{ unzip -Z1 " + Quote(e.path().string()) + " 2>/dev/null || true; }"))
            folders = folders || line.find('/') != std::string::npos;
        if (!folders) continue;
        const std::string name = "TREE" + std::to_string(++n) + ".ZIP";
        fs::copy_file(e.path(), s.Host(std::string("BBS/") + name));
        chmod(s.Host(std::string("BBS/") + name).c_str(), 0644);
        s.SetTime(std::string("BBS/") + name, "200001020304.06");
        old[name] = s.Content(std::string("BBS/") + name);
        if (e.path().filename() == "sc_Zip.implode.zip") kept.insert(name);
        for (auto& [path, bytes] : Unzipped(s, std::string("BBS/") + name)) before[name][Shown(path)] = bytes;
    }
    if (n == 0) GTEST_SKIP() << "no shared vector holds folders";
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "", "WORK", env);
    std::string others = out.screen;
    for (const std::string& name : kept) {
        const std::string line = "C:\\BBS\\" + name + " is left as it was: its member names in UTF-8";
        EXPECT_NE(others.find(line), std::string::npos) << out.screen;
        for (size_t at; (at = others.find(line)) != std::string::npos;) others.erase(at, line.size());
        EXPECT_EQ(s.Content("BBS/" + name), old[name]);
        before.erase(name);
    }
    EXPECT_EQ(others.find("is left as it was"), std::string::npos) << out.screen;
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
    for (auto& [name, tree] : before) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> now;
        std::set<std::string> paths, oldPaths;
        for (auto& [path, bytes] : Unzipped(s, "BBS/" + name)) now[Shown(path)] = bytes, paths.insert(Shown(path));
        for (auto& [path, bytes] : tree) oldPaths.insert(path);
        EXPECT_EQ(paths, oldPaths);
        for (auto& [path, bytes] : tree) EXPECT_TRUE(now[path] == bytes) << path;
        Sandbox::Shell("unzip -tqq " + Quote(s.Host("BBS/" + name)) + " && 7z t " + Quote(s.Host("BBS/" + name)) +
                       " >/dev/null");
        if (s.Content("BBS/" + name) != old[name]) {
            EXPECT_LT(s.Size("BBS/" + name), int64_t(old[name].size()));
            EXPECT_EQ(s.Mtime("BBS/" + name), 946782246);  // 2000-01-02 03:04:06 UTC
        }
    }
}

// Stopped by a signal while it packs, tuck leaves the working directory as it
// found it: the tree it unpacked is gone too, and the next run can start there.
TEST(TuckFolders, AStopRemovesTheTreeUnpacked) {
    Sandbox s;
    auto env = s.OwnArchivers();
    s.StandIn("pkzip", "kill -TERM $(cut -d' ' -f4 /proc/$PPID/stat)\nsleep 5\n");
    ZipTree(s, "BBS/TREE.ZIP", {"GAME/DATA/L1.DAT", "GAME/SAVES/", "READ.ME"});
    const std::string tree = s.Content("BBS/TREE.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\TREE.ZIP"}, "", "WORK", env);
    EXPECT_NE(out.screen.find("pkunzip -d C:\\BBS\\TREE.ZIP\n"), std::string::npos) << out.screen;
    EXPECT_TRUE(s.List("WORK").empty()) << out.screen;
    EXPECT_EQ(s.Content("BBS/TREE.ZIP"), tree);
}

// An unpacker that refuses without a word: the reason comes from the central
// directory, naming the first path that DOS cannot hold.
TEST(TuckFolders, ASilentRefusalIsExplainedByThePaths) {
    Sandbox s;
    auto env = s.OwnArchivers();
    s.StandIn("pkunzip", "exit 3\n");
    ZipTree(s, "BBS/TREE.ZIP", {"READ.ME", "SUB/DEEP/A.TXT", "SUB/DEEP/con.txt"}, true);
    const std::string tree = s.Content("BBS/TREE.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\TREE.ZIP"}, "", "WORK", env);
    EXPECT_NE(out.screen.find("C:\\BBS\\TREE.ZIP is left as it was: nothing was unpacked from it (its member "
                              "SUB\\DEEP\\CON.TXT: its part CON.TXT is a DOS device name).\n"),
              std::string::npos)
        << out.screen;
    EXPECT_EQ(s.Content("BBS/TREE.ZIP"), tree);
}

// The packer takes every folder of the working directory, so a tree is never
// unpacked beside a folder of the user's: that archive is left as it was, the
// folder untouched, and an archive without folders is re-packed as ever.
TEST(TuckFolders, AFolderInTheWorkingDirectoryIsNeverPackedIn) {
    Sandbox s;
    auto env = s.OwnArchivers();
    ZipTree(s, "BBS/TREE.ZIP", {"SUB/A.TXT", "READ.ME"});
    ZipTree(s, "BBS/FLAT.ZIP", {"A.TXT", "B.TXT"});
    s.Dir("WORK/OLD");
    s.File("WORK/OLD/MINE.TXT", "the user's");
    const std::string tree = s.Content("BBS/TREE.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "", "WORK", env);
    const std::string line =
        "C:\\BBS\\TREE.ZIP is left as it was: the working directory holds the folder OLD, which would be packed "
        "into it.\n";
    EXPECT_NE(out.screen.find(line), std::string::npos) << out.screen;
    EXPECT_EQ(out.screen.find("pkunzip -d"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find("pkunzip C:\\BBS\\FLAT.ZIP\n"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find("pkzip -aex FLAT.ZIP *.*\n"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find(" 1 file(s) replaced"), std::string::npos) << out.screen;
    EXPECT_EQ(s.Content("BBS/TREE.ZIP"), tree);
    EXPECT_EQ(s.List("WORK"), (std::vector<std::string>{"OLD", "TUCK.RPT"}));
    EXPECT_EQ(s.List("WORK/OLD"), std::vector<std::string>{"MINE.TXT"});
    EXPECT_EQ(s.Content("WORK/OLD/MINE.TXT"), "the user's");
}

// pkzip writes the new archive under the old one's name in the working
// directory: a folder of that name, unpacked there first, would stop the
// packer and abort the run, so that archive is left as it was and the run
// goes on.
TEST(TuckFolders, AFolderOfTheArchivesOwnNameIsNeverPackedOver) {
    Sandbox s;
    auto env = s.OwnArchivers();
    ZipTree(s, "BBS/A.ZIP", {"A.ZIP/IN.TXT", "READ.ME"});
    ZipTree(s, "BBS/C.ZIP", {"C.TXT", "READ.ME"});
    const std::string a = s.Content("BBS/A.ZIP");
    RunOutput out = s.Run("tuck", {"C:\\BBS\\*.ZIP", "/R"}, "", "WORK", env);
    EXPECT_NE(out.screen.find("C:\\BBS\\A.ZIP is left as it was: it holds a folder named A.ZIP, where the new "
                              "archive would be written.\n"),
              std::string::npos)
        << out.screen;
    EXPECT_EQ(out.screen.find("Aborted"), std::string::npos) << out.screen;
    EXPECT_NE(out.screen.find(" 1 file(s) replaced"), std::string::npos) << out.screen;
    EXPECT_EQ(s.Content("BBS/A.ZIP"), a);
    EXPECT_EQ(s.List("WORK"), std::vector<std::string>{"TUCK.RPT"});
}

}  // namespace
