// zuget with file: URLs: local files are copied like curl copies them,
// escapes decoded, never through a proxy, and a missing file or a
// directory fails with one message.
#include "peers/scratch_dir.h"
#include "status.h"
#include "tools/child_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zutest::ChildOptions;
using zutest::ChildResult;
using zutest::Describe;
using zutest::PatternBytes;
using zutest::ReadWholeFile;
using zutest::RunChild;
using zutest::ScratchDir;

// A local file reaches standard output and -o byte for byte, also with a proxy set (which file: ignores).
TEST(ZugetFileTest, CopiesLocalFiles) {
  ScratchDir dir("zuget_file");
  ASSERT_TRUE(dir.ok());
  const std::string body = PatternBytes(300000);
  ASSERT_TRUE(dir.Write("in file.bin", body));
  const std::string url = "file://" + dir.path() + "/in%20file.bin";

  ChildResult out = RunChild(ZUGET_PATH, {url});
  EXPECT_EQ(out.exitStatus, 0) << Describe(out);
  EXPECT_TRUE(out.out == body) << "standard output differs from the file";
  EXPECT_EQ(out.err, "");

  ChildOptions proxied;
  proxied.env = {"HTTP_PROXY=127.0.0.1:1"};
  ChildResult viaEnv = RunChild(ZUGET_PATH, {"-o", dir / "copy1", "file:" + dir.path() + "/in%20file.bin"}, proxied);
  EXPECT_EQ(viaEnv.exitStatus, 0) << Describe(viaEnv);
  EXPECT_TRUE(ReadWholeFile(dir / "copy1") == body);

  ChildResult viaOption = RunChild(ZUGET_PATH, {"--proxy", "127.0.0.1:1", "-o", dir / "copy2", url});
  EXPECT_EQ(viaOption.exitStatus, 0) << Describe(viaOption);
  EXPECT_TRUE(ReadWholeFile(dir / "copy2") == body);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"copy1", "copy2", "in file.bin"}));
}

// A missing file, a directory and a name with an escaped NUL fail with status 7 and leave no output file.
TEST(ZugetFileTest, UnopenableFiles) {
  ScratchDir dir("zuget_file");
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("a", "x"));
  const std::vector<std::string> urls = {
      "file://" + dir.path() + "/missing",
      "file://" + dir.path() + "/",
      "file://" + dir.path() + "/a%00.txt",
  };
  for (const std::string& url : urls) {
    ChildResult r = RunChild(ZUGET_PATH, {"-o", dir / "out", url});
    EXPECT_EQ(r.exitStatus, zuget::kExitRefused) << url << ": " << Describe(r);
    EXPECT_EQ(r.err, "zuget: " + url + ": cannot open the file (missing, a directory, or not readable)\n");
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});
}

}  // namespace
