// The file protocol on its own and through zuURL: escapes decoded, missing
// files, directories and names with NUL refused, independent streams, and
// the "file" registry record.
#include "peers/scratch_dir.h"
#include "protocol/url_test_util.h"

#include <zu/fileproto.h>

#include <memory>
#include <string>

namespace {

using urltest::ReadAll;
using zutest::ScratchDir;

class FileProtoTest : public urltest::UrlTest {
 protected:
  void SetUp() override {
    urltest::UrlTest::SetUp();
    ASSERT_TRUE(m_dir.ok());
    ASSERT_TRUE(m_dir.Write("a b.txt", "spaced\n"));
    ASSERT_TRUE(m_dir.Write("data.bin", std::string("\0\1\2\377", 4)));
  }
  ScratchDir m_dir{"zu_fileproto"};
};

// The "file" record: no default service, no server needed, makes zuFileProto objects.
TEST_F(FileProtoTest, RegistryRecord) {
  const zuProtoInfo* found = nullptr;
  for (const zuProtoInfo* info = zuURL::ms_protocols; info && !found; info = info->GetNext())
    if (info->GetName() == "file") found = info;
  ASSERT_EQ(found, &zuFileProto::g_proto_zuFileProto);
  EXPECT_EQ(found->GetService(), "");
  EXPECT_FALSE(found->NeedsHost());
  EXPECT_EQ(found->GetProtocolClass(), CLASSINFO(zuFileProto));
  EXPECT_STREQ(CLASSINFO(zuFileProto)->GetBaseClassName1(), "zuProtocol");
  std::unique_ptr<zuObject> made(CLASSINFO(zuFileProto)->CreateObject());
  EXPECT_NE(zuDynamicCast(made.get(), zuFileProto), nullptr);
}

// Escapes are decoded: '%20' opens the file whose name has a space; bytes come back unchanged.
TEST_F(FileProtoTest, OpensDecodedPath) {
  zuFileProto proto;
  std::unique_ptr<zuInputStream> in(proto.GetInputStream(zuString(m_dir.path() + "/a%20b.txt")));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(proto.GetError(), zuPROTO_ERR_NONE);
  EXPECT_EQ(ReadAll(*in), "spaced\n");
  EXPECT_TRUE(in->Eof());
  std::unique_ptr<zuInputStream> bin(proto.GetInputStream(zuString(m_dir / "data.bin")));
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(ReadAll(*bin), std::string("\0\1\2\377", 4));
}

// Missing files, directories and names with NUL give no stream and NO_FILE; a later success clears it.
TEST_F(FileProtoTest, RefusedPathsThenSuccess) {
  ASSERT_TRUE(m_dir.Write("a", "prefix of the NUL name"));
  const std::string refused[] = {
      m_dir / "missing", m_dir.path(), m_dir.path() + "/a%00.txt", m_dir / "a%00",
      m_dir / "a%2", // an incomplete escape stays as it is: "a%2" does not exist
  };
  zuFileProto proto;
  for (const std::string& path : refused) {
    EXPECT_EQ(std::unique_ptr<zuInputStream>(proto.GetInputStream(zuString(path))), nullptr) << path;
    EXPECT_EQ(proto.GetError(), zuPROTO_ERR_NO_FILE) << path;
  }
  std::unique_ptr<zuInputStream> in(proto.GetInputStream(zuString(m_dir / "a")));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(proto.GetError(), zuPROTO_ERR_NONE);
}

// Two streams from one object are independent of each other and of the object; Abort changes nothing.
TEST_F(FileProtoTest, IndependentStreams) {
  std::unique_ptr<zuFileProto> proto(new zuFileProto);
  std::unique_ptr<zuInputStream> one(proto->GetInputStream(zuString(m_dir / "a%20b.txt")));
  std::unique_ptr<zuInputStream> two(proto->GetInputStream(zuString(m_dir / "a%20b.txt")));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  char c;
  one->Read(&c, 1);
  EXPECT_EQ(c, 's');
  EXPECT_TRUE(proto->Abort());
  one.reset();
  proto.reset();
  EXPECT_EQ(ReadAll(*two), "spaced\n");
}

// The zuProtocol defaults stay: no connect by name, no content type.
TEST_F(FileProtoTest, ProtocolDefaults) {
  zuFileProto proto;
  EXPECT_FALSE(proto.Connect(zuString("localhost")));
  EXPECT_EQ(proto.GetContentType(), "");
  EXPECT_EQ(proto.GetError(), zuPROTO_ERR_NONE);
}

// file: URLs open through zuURL without a server; a missing file is a protocol error.
TEST_F(FileProtoTest, ThroughURL) {
  for (const std::string& text : {"file://" + m_dir.path() + "/a%20b.txt", "file:" + m_dir.path() + "/a%20b.txt"}) {
    zuURL url{zuString(text)};
    ASSERT_TRUE(url.IsOk()) << text;
    EXPECT_NE(zuDynamicCast(&url.GetProtocol(), zuFileProto), nullptr);
    std::unique_ptr<zuInputStream> in(url.GetInputStream());
    ASSERT_NE(in, nullptr) << text << ": " << url.GetError();
    EXPECT_EQ(ReadAll(*in), "spaced\n");
  }
  zuURL missing{zuString("file://" + m_dir.path() + "/nothing")};
  ASSERT_TRUE(missing.IsOk());
  EXPECT_EQ(std::unique_ptr<zuInputStream>(missing.GetInputStream()), nullptr);
  EXPECT_EQ(missing.GetError(), zuURL_ERR_PROTOCOL);
  EXPECT_EQ(missing.GetProtocol().GetError(), zuPROTO_ERR_NO_FILE);

  zuURL nul{zuString("file://" + m_dir.path() + "/a%20b.txt%00.png")};
  EXPECT_EQ(std::unique_ptr<zuInputStream>(nul.GetInputStream()), nullptr);
  EXPECT_EQ(nul.GetProtocol().GetError(), zuPROTO_ERR_NO_FILE);
}

}  // namespace
