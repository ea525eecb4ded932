// URL texts as a peer hands them over (a Location header, a link, an
// HTTP_PROXY value): zuURI parsing, building and escaping, and zuURL
// setting itself up from the text, directly and for a default proxy.
// Nothing is resolved or connected: only texts are parsed.
#include "support/loopback_peer.h"

#include <zu/base/uri.h>
#include <zu/url.h>

namespace {

void Components(const zuURI& uri) {
  const zuString parts[] = {uri.GetScheme(), uri.GetUserInfo(), uri.GetUser(),  uri.GetPassword(),
                            uri.GetServer(), uri.GetPort(),     uri.GetPath(),  uri.GetQuery(),
                            uri.GetFragment()};
  for (const zuString& part : parts) (void)part.Len();
  (void)uri.GetHostType();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zuString text(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = zufuzz::Hash(data, size);

  zuURI uri(text);
  Components(uri);
  const zuString built = uri.BuildURI();
  (void)uri.BuildUnescapedURI();
  // The built text parses back into the same components.
  const zuURI again(built);
  ZU_FUZZ_CHECK(again == uri && again.BuildURI() == built, "the built text parses into other components");
  zuURI copy(uri);
  ZU_FUZZ_CHECK(copy == uri, "a copy differs from its original");
  ZU_FUZZ_CHECK(copy.BuildURI() == built, "a copy builds another text");
  copy.SetPort(zuString("8080"));
  ZU_FUZZ_CHECK(copy.HasPort() && copy.GetPort() == "8080", "SetPort did not set the port");
  ZU_FUZZ_CHECK(zuURI::Unescape(zuURI::Escape(text)) == text, "escaping does not round-trip");
  ZU_FUZZ_CHECK(zuURI::Unescape(zuURI::Escape(text, ":/?#[]@")) == text, "escaping with kept characters does not round-trip");
  (void)zuURI::Unescape(text);

  // Proxy mode rewrites the text for the proxy; the proxy is never
  // contacted, since no stream is opened.
  const bool proxied = h & 1;
  if (proxied) zuURL::SetDefaultProxy("127.0.0.1:9");
  {
    zuURL url(text);
    (void)url.IsOk();
    (void)url.GetURL();
    Components(url);
    zuURL other(url);
    ZU_FUZZ_CHECK(other.GetError() == url.GetError(), "a copied URL has another error");
    other = zuString("http://127.0.0.1/");
    other = url;
  }
  if (proxied) zuURL::SetDefaultProxy("");
  return 0;
}
