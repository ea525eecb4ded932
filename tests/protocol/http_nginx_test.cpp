#include <zu/http.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/servers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using httptest::ReadStream;
using zutest::NginxServer;

// 64-bit FNV-1a, continued over successive blocks.
uint64_t Fnv1a(const char* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= (unsigned char)data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Deterministic bytes that do not repeat with any short period.
std::string PseudoRandomBytes(size_t size) {
  std::string out(size, '\0');
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = (char)(state >> (8 * j));
  }
  return out;
}

class HttpNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_nginx.WriteFile("small.txt", "hello from nginx\n"));
    m_nginx.AddConfig("location = /moved { return 301 /small.txt; }");
    m_nginx.AddNoLengthFile("/nolength", "a body that nginx sends without a length\n");
    ASSERT_TRUE(m_nginx.Start());
    m_http.SetTimeout(30);
    ASSERT_TRUE(m_http.Connect(zuString("127.0.0.1"), m_nginx.port()));
  }

  NginxServer m_nginx;
  zuHTTP m_http;
};

// A small file: status 200, its length and type, the exact bytes and end of stream.
TEST_F(HttpNginx, SmallFile) {
  std::unique_ptr<zuInputStream> stream(m_http.GetInputStream("/small.txt"));
  ASSERT_TRUE(stream) << m_http.GetError();
  EXPECT_EQ(m_http.GetResponse(), 200);
  EXPECT_EQ(stream->GetSize(), 17u);
  EXPECT_EQ(m_http.GetContentType(), "text/plain");
  EXPECT_EQ(ReadStream(*stream), "hello from nginx\n");
  EXPECT_TRUE(stream->Eof());
}

// A 64 MiB file read in 64 KiB blocks arrives whole, compared by checksum.
TEST_F(HttpNginx, LargeFileByChecksum) {
  const std::string big = PseudoRandomBytes(64 * 1024 * 1024);
  const uint64_t bigHash = Fnv1a(big.data(), big.size());
  ASSERT_TRUE(m_nginx.WriteFile("data/big.bin", big));
  std::unique_ptr<zuInputStream> stream(m_http.GetInputStream("/data/big.bin"));
  ASSERT_TRUE(stream) << m_http.GetError();
  EXPECT_EQ(stream->GetSize(), big.size());

  std::vector<char> block(64 * 1024);
  uint64_t hash = 14695981039346656037ull;
  size_t total = 0;
  for (size_t i = 0; i < 2 * big.size() / block.size(); ++i) {
    stream->Read(block.data(), block.size());
    hash = Fnv1a(block.data(), stream->LastRead(), hash);
    total += stream->LastRead();
    if (stream->LastRead() == 0 || !stream->IsOk()) break;
  }
  EXPECT_EQ(total, big.size());
  EXPECT_EQ(hash, bigHash);
  EXPECT_TRUE(stream->Eof());
}

// A missing file: no stream, status 404, zuPROTO_ERR_NO_FILE.
TEST_F(HttpNginx, NotFound) {
  std::unique_ptr<zuInputStream> stream(m_http.GetInputStream("/missing.txt"));
  EXPECT_FALSE(stream);
  EXPECT_EQ(m_http.GetResponse(), 404);
  EXPECT_EQ(m_http.GetError(), zuPROTO_ERR_NO_FILE);
}

// A redirect is not followed: a stream on the 301 answer with its "Location" header.
TEST_F(HttpNginx, Redirect) {
  std::unique_ptr<zuInputStream> stream(m_http.GetInputStream("/moved"));
  ASSERT_TRUE(stream) << m_http.GetError();
  EXPECT_EQ(m_http.GetResponse(), 301);
  EXPECT_NE(m_http.GetHeader("location").ToStdString().find("/small.txt"), std::string::npos);
  ReadStream(*stream);
  EXPECT_TRUE(stream->Eof());
}

// An answer without "Content-Length" is read to the end of the connection, which is end of stream.
TEST_F(HttpNginx, NoContentLength) {
  std::unique_ptr<zuInputStream> stream(m_http.GetInputStream("/nolength"));
  ASSERT_TRUE(stream) << m_http.GetError();
  EXPECT_EQ(m_http.GetHeader("Content-Length"), "");
  EXPECT_EQ(stream->GetSize(), (size_t)-1);
  EXPECT_EQ(ReadStream(*stream), "a body that nginx sends without a length\n");
  EXPECT_TRUE(stream->Eof());
}

// Requests one after another on one object, each on a fresh connection.
TEST_F(HttpNginx, SequentialRequests) {
  for (int i = 0; i < 50; ++i) {
    std::unique_ptr<zuInputStream> stream(m_http.GetInputStream("/small.txt"));
    ASSERT_TRUE(stream) << "request " << i << ": " << m_http.GetError();
    ASSERT_EQ(ReadStream(*stream), "hello from nginx\n");
  }
}

}  // namespace
