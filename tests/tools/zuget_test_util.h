// Helpers of the suites that run the built zuget: the child process, URLs
// of loopback peers, response texts, scratch directories and files.
#pragma once

#include "peers/scratch_dir.h"
#include "peers/scripted_peer.h"
#include "tools/child_runner.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zutest {

inline const char* const kZuget = ZUGET_PATH;

// A host name that the resolver refuses by itself (it has an empty label), so
// that "host not found" is tested without asking any name server.
inline const char* const kUnresolvable = "no..such.invalid";

inline ChildResult Zuget(const std::vector<std::string>& args, ChildOptions options = ChildOptions()) {
  return RunChild(kZuget, args, options);
}

inline std::string Url(unsigned short port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Deterministic bytes of every value.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string HttpOk(const std::string& body, const std::string& extraHeaders = "") {
  return "HTTP/1.0 200 OK\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Standard error holds exactly one line, starting "zuget: ".
inline bool IsOneMessageLine(const std::string& err) {
  return err.rfind("zuget: ", 0) == 0 && !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

// The request that a peer receives from zuget with the given options, and what zuget did.
struct Exchange {
  std::string request;
  ChildResult result;
};

inline Exchange Exchange1(const std::vector<std::string>& optionsBeforeUrl, const std::string& path,
                   const std::string& response, ChildOptions options = ChildOptions()) {
  Exchange e;
  ScriptedPeer peer;
  peer.ExpectHttpRequest().Send(response).Close();
  if (!peer.Start()) return e;
  std::vector<std::string> args = optionsBeforeUrl;
  args.push_back(Url(peer.port(), path));
  e.result = Zuget(args, options);
  peer.WaitDone(5000);
  e.request = peer.Received();
  return e;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zutest
