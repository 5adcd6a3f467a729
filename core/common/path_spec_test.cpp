// core/common/path_spec_test.cpp - folder, file and path specs: joins,
// splits, comparisons and their file-system operations.
#include "core/common/path_spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Exercises the spec classes first as pure text and then against real files. The text tests are
// mostly tables that run one call per row, and check that a refused text leaves the old value in
// place. The file-system tests build a small tree under platform::TestFolder, act through the
// specs and look at the result with std::filesystem. The copy test sets time and attributes in
// memory and writes them to disk before copying, because DoCopy reads them from there.
TEST(PathSpec, FolderTextsAreCheckedAndKeepTheirCase) {
  struct Case {
    const char* text;
    int want;
    const char* drive;
    const char* folder;
  };
  const Case cases[] = {
      {"/Data/", 0, "", ""},       {"/Data", 1, "", "/Data"}, {"/", 1, "", "/"},
      {"", 1, "", ""},             {"Mail/In", 1, "", "Mail/In"}, {"a?b", 0, "", ""},
      {"a*b", 0, "", ""},          {"a|b", 0, "", ""},        {"a\tb", 0, "", ""},
      {"c:", 1, "C:", ""},         {"c:/", 1, "C:", "/"},     {"d:/Store", 1, "D:", "/Store"},
      {"1:/x", 0, "", ""},         {"c:/x/", 0, "", ""},      {"back\\slash", 1, "", "back\\slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh spec for each row means a refused text must leave both parts empty, as the failing
    // rows expect.
    COXDirSpec spec;
    EXPECT_EQ(spec.SetFullDirectory(c.text), c.want);
    EXPECT_EQ(spec.GetDrive(), c.drive);
    EXPECT_EQ(spec.GetFolderPath(), c.folder);
  }
  EXPECT_TRUE(COXDirSpec("/Store/Mail") == COXDirSpec("/STORE/mail"));
  // One text is a prefix of the other, so a comparison that stopped at the shorter length would
  // fail here.
  EXPECT_FALSE(COXDirSpec("/Store/Mail") == COXDirSpec("/Store/Mai"));
}

TEST(PathSpec, FolderJoinsAndLeaves) {
  struct Case {
    const char* base;
    const char* relative;
    int want;
    const char* joined;
  };
  const Case cases[] = {
      {"/a", "b/c", 1, "/a/b/c"}, {"/", "b", 1, "/b"}, {"", "b", 1, "b"},
      {"/a", "", 1, "/a"},         {"/a", "/b", 0, "/a"}, {"/a", "e:b", 0, "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    COXDirSpec base(c.base);
    COXDirSpec relative;
    // The result is not checked, since the rows hold only valid texts. "e:b" gives the drive "E:"
    // and the folder "b", which a base without a drive must refuse.
    relative.SetFullDirectory(c.relative);
    EXPECT_EQ(base.AppendRelative(relative), c.want);
    // In the refused rows the expected text is the base itself, which shows that a failed append
    // changes nothing.
    EXPECT_EQ(base.GetDirectory(), c.joined);
  }
  struct Leaf {
    const char* folder;
    const char* leaf;
    const char* removed;
  };
  // The last two rows are the edge cases: a single relative name is its own leaf and is not
  // removed, and the root has an empty leaf and stays the root.
  const Leaf leaves[] = {{"/a/b/c", "c", "/a/b"}, {"/a", "a", "/"}, {"a", "a", "a"}, {"/", "", "/"}};
  for (const Leaf& l : leaves) {
    SCOPED_TRACE(l.folder);
    COXDirSpec spec(l.folder);
    EXPECT_EQ(spec.GetLeafDirectory().GetFolderPath(), l.leaf);
    spec.RemoveLeaf();
    EXPECT_EQ(spec.GetFolderPath(), l.removed);
  }
}

// The steps build on one object, so each expected name depends on the calls before it.
TEST(PathSpec, FileNamesBasesAndExtensions) {
  COXFileSpec file;
  EXPECT_EQ(file.SetFileName("Report.TXT"), 1);
  EXPECT_EQ(file.GetFileName(), "Report.TXT") << "names keep their case";
  EXPECT_TRUE(file == COXFileSpec("report.txt"));
  EXPECT_EQ(file.GetBaseName(), "Report");
  EXPECT_EQ(file.GetExtension(), "TXT");
  EXPECT_EQ(file.SetExtension("msg"), 1);
  EXPECT_EQ(file.GetFileName(), "Report.msg");
  EXPECT_EQ(file.SetBaseName("M0000001"), 1);
  EXPECT_EQ(file.GetFileName(), "M0000001.msg");
  EXPECT_EQ(file.SetExtension(""), 1);
  EXPECT_EQ(file.GetFileName(), "M0000001");
  EXPECT_EQ(file.SetBaseName("a/b"), 0);
  // The base "M0000001" has 8 characters; with the dot and 250 more the name would be 259 long,
  // over the limit of 255.
  EXPECT_EQ(file.SetExtension(std::string(250, 'e')), 0);
  EXPECT_EQ(file.GetFileName(), "M0000001");

  // The last entry is a tab between "tab" and "here", and the run of 256 is one character past the
  // limit.
  const std::string refused[] = {"a:b", "a/b", "a\\b", "a<b", "a\"b", std::string(256, 'n'), "tab\there"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    COXFileSpec spec("kept");
    EXPECT_EQ(spec.SetFileName(name), 0);
    EXPECT_EQ(spec.GetFileName(), "kept");
  }
  EXPECT_EQ(COXFileSpec().SetFileName(std::string(255, 'n')), 1);
  EXPECT_EQ(COXFileSpec().SetFileName("*.msg"), 1) << "a search pattern is a valid name";

  COXFileSpec target("target");
  target.SetLength(99);
  EXPECT_EQ(target.SetLength(-1), 0);
  // The temporary has length 0, so the 99 seen below can only be the target's own.
  target = COXFileSpec("other");
  EXPECT_EQ(target.GetFileName(), "other");
  EXPECT_EQ(target.GetLength(), 99) << "assignment copies the name only";
}

TEST(PathSpec, PathsJoinAndSplit) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"/var/Mail/Box.Msg", "/var/Mail", "Box.Msg"}, {"/x.txt", "/", "x.txt"}, {"file", "", "file"},
      {"dir/", "dir", ""},                           {"a/b/c", "a/b", "c"},     {"/", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    COXPathSpec spec;
    ASSERT_EQ(spec.SetPath(c.path), 1);
    EXPECT_EQ(spec.GetFolderPath(), c.folder);
    EXPECT_EQ(spec.GetFileName(), c.name);
    // The rebuilt path equals the input except that a trailing slash is lost: "dir/" comes back as
    // "dir", while the root keeps its slash.
    EXPECT_EQ(spec.GetPath(), c.path[std::string(c.path).size() - 1] == '/' && std::string(c.path) != "/"
                                  ? std::string(c.path).substr(0, std::string(c.path).size() - 1)
                                  : std::string(c.path));
  }
  COXPathSpec spec;
  ASSERT_EQ(spec.SetPath("/kept/name"), 1);
  EXPECT_EQ(spec.SetPath("/bad?/name"), 0);
  // The folder "/dir" is valid here and only the name is refused, so this catches a SetPath that
  // stores the folder too early.
  EXPECT_EQ(spec.SetPath("/dir/bad:name"), 0);
  EXPECT_EQ(spec.GetPath(), "/kept/name");
  spec.SetDirFile(COXDirSpec("/"), COXFileSpec("x.txt"));
  EXPECT_EQ(spec.GetPath(), "/x.txt");
  spec.SetDirFile(COXDirSpec(""), COXFileSpec("x.txt"));
  EXPECT_EQ(spec.GetPath(), "x.txt");
  COXPathSpec relative("sub/../name.txt");
  ASSERT_EQ(relative.MakeAbsolute(), 1);
  // "sub" does not exist and need not, because ".." is resolved by text alone.
  EXPECT_EQ(relative.GetPath(), (fs::current_path() / "name.txt").string());
}

TEST(PathSpec, MakeAndRemoveFolderTrees) {
  platform::TestFolder root;
  const COXDirSpec deep(root.Path("one/two/three"));
  EXPECT_EQ(deep.Exists(), false);
  // Neither "one" nor "two" exists yet, so this call has to create the parents as well.
  EXPECT_EQ(deep.MakeDirectory(), 1);
  EXPECT_TRUE(fs::is_directory(root.Path("one/two/three")));
  EXPECT_EQ(deep.MakeDirectory(), 0) << "an existing folder gives 0";

  root.WriteFile("one/a.txt", "a");
  root.WriteFile("one/.profile", "p");
  root.WriteFile("one/two/b.txt", "b");
  const COXDirSpec one(root.Path("one"));
  // Only the direct files of "one" are at stake: b.txt in the subfolder has to survive for the
  // recursive removal below.
  EXPECT_EQ(one.RemoveFiles(false), 1);
  EXPECT_FALSE(fs::exists(root.Path("one/a.txt")));
  EXPECT_TRUE(fs::exists(root.Path("one/.profile")));
  EXPECT_EQ(one.RemoveDirectory(true, false), 0) << "the dot file stays, so the folder cannot go";
  EXPECT_FALSE(fs::exists(root.Path("one/two"))) << "subfolders went first";
  // With the dot file gone nothing blocks the last step, so the same call now succeeds.
  fs::remove(root.Path("one/.profile"));
  EXPECT_EQ(one.RemoveDirectory(true, false), 1);
  EXPECT_FALSE(fs::exists(root.Path("one")));
  // A folder that is not there has no files left to delete, which counts as success.
  EXPECT_EQ(COXDirSpec(root.Path("missing")).RemoveFiles(false), 1);
}


TEST(PathSpec, CopyKeepsContentTimeAndReadOnlyAttribute) {
  platform::TestFolder root;
  std::string big(5000, 'x');
  // A different last byte shows whether the short final chunk was copied in full.
  big[4999] = 'y';
  root.WriteFile("src/data.bin", big);
  COXPathSpec source(root.Path("src/data.bin"));
  ASSERT_EQ(source.ReadFileInfo(), 1);
  EXPECT_EQ(source.GetLength(), 5000);
  source.SetTime(1000000000);
  source.SetAttributes(kFileAttributeReadOnly | kFileAttributeArchive);
  // DoCopy takes time and attributes from the disk, so the values set above have to be written
  // first.
  ASSERT_EQ(source.WriteTime(), 1);
  ASSERT_EQ(source.WriteAttributes(), 1);

  // DoCopy does not create folders, so the destination must exist.
  fs::create_directories(root.Path("dst"));
  int chunks = 0;
  // "dst/" splits into a folder and an empty name, so the copy takes the name data.bin from the
  // source.
  ASSERT_EQ(source.DoCopy(COXPathSpec(root.Path("dst/")), [&] { ++chunks; }), 1);
  EXPECT_EQ(chunks, 3) << "2048-byte chunks: 2048, 2048, 904";
  EXPECT_EQ(platform::ReadAll(root.Path("dst/data.bin")), big);
  COXPathSpec copy(root.Path("dst/data.bin"));
  ASSERT_EQ(copy.ReadFileInfo(), 1);
  EXPECT_EQ(copy.GetTime(), 1000000000);
  // Masked because ReadFileInfo also sets the archive bit on a plain file.
  EXPECT_EQ(copy.GetAttributes() & kFileAttributeReadOnly, kFileAttributeReadOnly);
  EXPECT_EQ(copy.DoRemove(false), 0) << "read-only";
  EXPECT_EQ(copy.DoRemove(true), 1);
  EXPECT_FALSE(fs::exists(root.Path("dst/data.bin")));

  EXPECT_EQ(COXPathSpec(root.Path("src/missing")).DoCopy(COXPathSpec(root.Path("dst/x"))), 0);
  // The source opens, but fopen does not create missing folders, so opening the destination fails.
  EXPECT_EQ(source.DoCopy(COXPathSpec(root.Path("no/such/folder/x"))), 0);
  EXPECT_EQ(COXPathSpec(root.Path("src/missing")).ReadFileInfo(), 0);
}

TEST(PathSpec, FileListFindsMatchingFilesOnly) {
  platform::TestFolder root;
  root.WriteFile("a.TXT", "1");
  root.WriteFile("b.txt", "22");
  root.WriteFile("c.msg", "333");
  root.WriteFile("noext", "4444");
  root.WriteFile(".hidden.txt", "5");
  // The name matches "*.txt", as does the dot file's above; both must still be left out.
  fs::create_directories(root.Path("folder.txt"));
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"*.txt", {"a.TXT", "b.txt"}},
      {"", {"a.TXT", "b.txt", "c.msg", "noext"}},
      {"?.msg", {"c.msg"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    COXFileList list;
    COXPathSpec spec;
    ASSERT_EQ(spec.SetPath(root.Path(c.pattern)), 1);
    ASSERT_EQ(list.SetSearchSpec(spec), 1);
    ASSERT_EQ(list.Search(), 1);
    std::vector<std::string> names;
    for (const COXFileSpec& f : list.GetArray()) names.push_back(f.GetFileName());
    // A folder listing has no promised order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.want);
  }
  COXFileList list;
  COXPathSpec spec(root.Path("c.msg"));
  list.SetSearchSpec(spec);
  ASSERT_EQ(list.Search(), 1);
  ASSERT_EQ(list.GetArray().size(), 1u);
  EXPECT_EQ(list.GetAt(0).GetLength(), 3);
  COXFileList missing;
  // Setting the search succeeds because the path is handled as text; the missing folder is noticed
  // only when Search opens it.
  missing.SetSearchSpec(COXPathSpec(root.Path("nowhere/*.*")));
  EXPECT_EQ(missing.Search(), 0);
}

TEST(PathSpec, CopyPathListWalksBothWays) {
  CCopyPathList list;
  EXPECT_EQ(list.GetFirst(), nullptr);
  EXPECT_EQ(list.GetLast(), nullptr);
  EXPECT_EQ(list.AddTail("one"), 0);
  list.AddTail("two");
  list.AddTail("three");
  std::string forward;
  for (const char* t = list.GetFirst(); t != nullptr; t = list.GetNext()) forward += t;
  std::string backward;
  for (const char* t = list.GetLast(); t != nullptr; t = list.GetPrev()) backward += t;
  EXPECT_EQ(forward, "onetwothree");
  EXPECT_EQ(backward, "threetwoone");
  // The backward walk ended before the first text, which leaves the cursor past the end, so there
  // is no next text either.
  EXPECT_EQ(list.GetNext(), nullptr);
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetFirst(), nullptr);
}

}  // namespace
