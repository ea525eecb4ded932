#include <zu/http.h>
#include <zu/protocol.h>
#include <zu/url.h>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "peers/scripted_peer.h"

#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace {

// A protocol that overrides only what zuProtocol leaves pure.
class BareProtocol : public zuProtocol {
 public:
  bool Abort() override { return true; }
  zuInputStream* GetInputStream(const zuString&) override { return nullptr; }
  zuProtocolError GetError() override { return zuPROTO_ERR_NONE; }
};

const zuProtoInfo* FirstRecordFor(const char* scheme) {
  for (const zuProtoInfo* info = zuURL::ms_protocols; info; info = info->m_next)
    if (info->m_name == scheme) return info;
  return nullptr;
}

// The class records: "zuProtocol" is abstract over zuSocketClient; "zuHTTP" derives from it and is creatable.
TEST(ProtocolClasses, Records) {
  EXPECT_STREQ(CLASSINFO(zuProtocol)->GetClassName(), "zuProtocol");
  EXPECT_EQ(CLASSINFO(zuProtocol)->GetBaseClass1(), CLASSINFO(zuSocketClient));
  EXPECT_FALSE(CLASSINFO(zuProtocol)->IsDynamic());
  EXPECT_STREQ(CLASSINFO(zuHTTP)->GetClassName(), "zuHTTP");
  EXPECT_EQ(CLASSINFO(zuHTTP)->GetBaseClass1(), CLASSINFO(zuProtocol));
  EXPECT_STREQ(CLASSINFO(zuProtoInfo)->GetClassName(), "zuProtoInfo");
  EXPECT_EQ(CLASSINFO(zuProtoInfo)->GetBaseClass1(), CLASSINFO(zuObject));
  EXPECT_FALSE(CLASSINFO(zuProtoInfo)->IsDynamic());

  std::unique_ptr<zuObject> made(CLASSINFO(zuHTTP)->CreateObject());
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->IsKindOf(CLASSINFO(zuHTTP)));
  EXPECT_TRUE(made->IsKindOf(CLASSINFO(zuSocketClient)));
}

// The built-in "http" record is in the registry: service "80", needs a server, creates zuHTTP objects.
TEST(Registry, BuiltInHttp) {
  const zuProtoInfo* info = FirstRecordFor("http");
  ASSERT_TRUE(info);
  bool builtInListed = false;
  for (const zuProtoInfo* p = zuURL::ms_protocols; p; p = p->m_next) builtInListed |= p == &zuHTTP::g_proto_zuHTTP;
  EXPECT_TRUE(builtInListed);
  EXPECT_EQ(zuHTTP::g_proto_zuHTTP.GetName(), "http");
  EXPECT_EQ(zuHTTP::g_proto_zuHTTP.GetService(), "80");
  EXPECT_TRUE(zuHTTP::g_proto_zuHTTP.NeedsHost());
  EXPECT_EQ(zuHTTP::g_proto_zuHTTP.GetProtocolClass(), CLASSINFO(zuHTTP));
  EXPECT_EQ(FirstRecordFor("HTTP"), nullptr) << "schemes compare with letter case";
}

// A record made later for an existing scheme is linked at the head and found before the built-in one.
TEST(Registry, NewestRecordFirst) {
  // Records must outlive every use of the registry, so this one is static.
  // It creates the same class as the built-in record, so later tests in the
  // process see no difference in behaviour.
  static zuProtoInfo appRecord("http", "80", true, CLASSINFO(zuHTTP));
  EXPECT_EQ(zuURL::ms_protocols, &appRecord);
  EXPECT_EQ(FirstRecordFor("http"), &appRecord);
  bool builtInFollows = false;
  for (const zuProtoInfo* p = appRecord.GetNext(); p; p = p->m_next) builtInFollows |= p == &zuHTTP::g_proto_zuHTTP;
  EXPECT_TRUE(builtInFollows);
}

// A record without a service has an empty one.
TEST(Registry, NullServiceIsEmpty) {
  static zuProtoInfo record("zu-test-noservice", nullptr, false, CLASSINFO(zuHTTP));
  EXPECT_EQ(record.m_service, "");
  EXPECT_FALSE(record.m_needsHost);
  EXPECT_EQ(FirstRecordFor("zu-test-noservice"), &record);
}

// What zuProtocol does for the operations a protocol need not override.
TEST(ProtocolBase, Defaults) {
  BareProtocol protocol;
  EXPECT_FALSE(protocol.Connect(zuString("localhost")));
  EXPECT_EQ(protocol.GetContentType(), "");
  protocol.SetUser("u");
  protocol.SetPassword("p");
  EXPECT_EQ(protocol.GetFlags(), zuSOCKET_FLAG_NONE);
  EXPECT_EQ(protocol.GetType(), zuSOCKET_TYPE_CLIENT);
}

// Connect always waits, whatever its wait argument says; Reconnect closes and connects again to the same peer.
TEST(ProtocolBase, ConnectWaitsAndReconnect) {
  zutest::ScriptedPeer peer;
  peer.SetConnections(2);
  peer.WaitForClientClose();
  ASSERT_TRUE(peer.Start());
  BareProtocol protocol;
  protocol.SetTimeout(httptest::kClientTimeout);
  zuIPV4address address = httptest::Loopback(peer.port());
  ASSERT_TRUE(protocol.Connect(address, false));
  EXPECT_TRUE(protocol.IsConnected());

  EXPECT_TRUE(protocol.Reconnect());
  EXPECT_TRUE(protocol.IsConnected());
  protocol.Close();
  EXPECT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Accepted(), 2u);
  EXPECT_TRUE(peer.Errors().empty());
}

// Reconnect without a peer fails.
TEST(ProtocolBase, ReconnectWithoutPeer) {
  BareProtocol protocol;
  EXPECT_FALSE(protocol.Reconnect());
  EXPECT_FALSE(protocol.IsConnected());
}

// Every error code has its own non-empty text; reserved and unknown values get one shared text.
TEST(ProtocolErrorText, DistinctPerCode) {
  const zuProtocolError codes[] = {zuPROTO_ERR_NONE,     zuPROTO_ERR_NETWORK, zuPROTO_ERR_PROTOCOL,
                                   zuPROTO_ERR_CONNECT,  zuPROTO_ERR_NO_FILE, zuPROTO_ERR_STREAMING,
                                   (zuProtocolError)4};
  std::set<std::string> texts;
  for (zuProtocolError code : codes) {
    const char* text = zuProtocolErrorText(code);
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, "");
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(codes));
  EXPECT_STREQ(zuProtocolErrorText((zuProtocolError)4), zuProtocolErrorText((zuProtocolError)77));
}

}  // namespace
