// The zunet benchmark. Everything runs on 127.0.0.1: a private nginx for
// the HTTP figures, the benchmark's own peers for the socket figures.
//   (a) a large download: zuURL and zuHTTP against libcurl at its default
//       receive buffer and at 512 KiB, and a plain socket;
//   (b) many small GETs, each on a new connection: zuURL and zuHTTP against
//       libcurl with connection reuse forbidden, and a plain socket;
//   (c) framed ping-pong, 1 byte and 1 KiB: WriteMsg/ReadMsg (default socket
//       options, main thread of an application) against plain send/recv of
//       the same frames with TCP_NODELAY;
//   (d) an event-driven echo server on the main thread, 10 and 1,000
//       connections of which 10 are active: zunet's main loop against a
//       minimal epoll server;
//   (e) zuget's peak memory for the large download.
// Every series runs several times, the series of one group interleaved; each
// figure is the median with the spread (lowest and highest run), and every
// body and echo of a timed run is checked. Each ratio is printed with its
// target and whether it is met.
//
// Exit status: 0 when every target that was measured is met, 1 when one is
// missed, 2 when the benchmark could not run.

#include "bench_clients.h"
#include "bench_sockets.h"
#include "nginx_process.h"

#include <zu/base/app.h>

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const size_t kPatternSize = 1024 * 1024;
const size_t kBlock = 64 * 1024;
const size_t kSmallSize = 1024;
const long kBestCurlBuffer = 512 * 1024;
const size_t kEchoMessage = 64;
const double kMiB = 1024.0 * 1024.0;
const int kZugetTimeoutSeconds = 300;

struct Options {
  unsigned long long sizeMiB = 1024;
  unsigned requests = 2000;
  int runs = 5;
  unsigned rounds = 20000;
  double seconds = 1.0;
  std::string zuget;
  std::vector<std::string> zugetArgs;  // "{url}" and "{out}" are replaced
  bool verify = true;
  std::vector<std::string> only;  // groups to run; empty: all
};

const char* const kGroups[] = {"download", "requests", "pingpong", "echo", "zuget"};

void Usage() {
  fprintf(stderr,
          "usage: zu_bench [--runs N] [--size-mib N] [--requests N] [--rounds N] [--seconds S]\n"
          "                [--zuget PATH] [--zuget-args 'ARG ...'] [--no-verify] [--only GROUP,...]\n"
          "  --runs        runs of every series, interleaved; the median counts (default 5)\n"
          "  --size-mib    size of the large file (default 1024)\n"
          "  --requests    small GETs per run (default 2000)\n"
          "  --rounds      most round trips per ping-pong run (default 20000)\n"
          "  --seconds     longest ping-pong run, and length of each echo run (default 1)\n"
          "  --zuget       the zuget binary (default: the one built beside this program)\n"
          "  --zuget-args  zuget's arguments, {url} and {out} replaced (default '-q -o {out} {url}')\n"
          "  --no-verify   skip the untimed byte-for-byte check of the large download\n"
          "                (the timed runs are checked anyway)\n"
          "  --only        run these groups only: download, requests, pingpong, echo, zuget\n");
}

bool ParseNumber(const char* text, unsigned long long lo, unsigned long long hi, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::vector<std::string> SplitWords(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == separator) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool KnownGroup(const std::string& g) {
  for (const char* k : kGroups)
    if (g == k) return true;
  return false;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    unsigned long long n = 0;
    if (a == "--size-mib" && value(v) && ParseNumber(v, 1, 16384, n)) {
      o.sizeMiB = n;
    } else if (a == "--requests" && value(v) && ParseNumber(v, 1, 100000, n)) {
      o.requests = (unsigned)n;
    } else if (a == "--runs" && value(v) && ParseNumber(v, 1, 50, n)) {
      o.runs = (int)n;
    } else if (a == "--rounds" && value(v) && ParseNumber(v, 1, 10000000, n)) {
      o.rounds = (unsigned)n;
    } else if (a == "--seconds" && value(v) && ParseNumber(v, 1, 60000, n)) {
      o.seconds = (double)n;
    } else if (a == "--zuget" && value(v)) {
      o.zuget = v;
    } else if (a == "--zuget-args" && value(v)) {
      o.zugetArgs = SplitWords(v, ' ');
    } else if (a == "--only" && value(v)) {
      o.only = SplitWords(v, ',');
      for (const std::string& g : o.only)
        if (!KnownGroup(g)) {
          Usage();
          return false;
        }
    } else if (a == "--help" || a == "-h") {
      Usage();
      exit(0);
    } else if (a == "--no-verify") {
      o.verify = false;
    } else {
      Usage();
      return false;
    }
  }
  if (o.zugetArgs.empty()) o.zugetArgs = {"-q", "-o", "{out}", "{url}"};
  return true;
}

bool Wanted(const Options& o, const char* group) {
  return o.only.empty() || std::find(o.only.begin(), o.only.end(), group) != o.only.end();
}

// A fixed pseudo-random cycle, so that the file has no runs that a layer
// could compress or skip, and is the same on every machine.
std::vector<unsigned char> MakePattern() {
  std::vector<unsigned char> p(kPatternSize);
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < p.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    memcpy(&p[i], &x, 8);
  }
  return p;
}

// Writes `size` bytes of the pattern, every block really written (no holes).
bool WritePatternFile(const std::string& path, const std::vector<unsigned char>& pattern, unsigned long long size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  unsigned long long left = size;
  while (left > 0) {
    size_t step = (size_t)std::min<unsigned long long>(left, pattern.size());
    size_t done = 0;
    while (done < step) {
      ssize_t w = ::write(fd, pattern.data() + done, step - done);
      if (w <= 0) {
        ::close(fd);
        return false;
      }
      done += (size_t)w;
    }
    left -= step;
  }
  return ::close(fd) == 0;
}

std::string SelfDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

std::string FindZuget(const Options& o) {
  std::vector<std::string> candidates;
  if (!o.zuget.empty()) return ::access(o.zuget.c_str(), X_OK) == 0 ? o.zuget : "";
#ifdef ZU_BENCH_ZUGET
  candidates.push_back(ZU_BENCH_ZUGET);
#endif
  candidates.push_back(SelfDir() + "/../tools/zuget");
  candidates.push_back(SelfDir() + "/../tools/zuget/zuget");
  for (const std::string& c : candidates)
    if (::access(c.c_str(), X_OK) == 0) return std::filesystem::weakly_canonical(c).string();
  return "";
}

struct ZugetRun {
  bool ran = false;
  bool ok = false;
  long maxRssKiB = 0;
  double seconds = 0;
  std::string error;
};

// Runs zuget once for the large file with stdout and stderr sent to files,
// waits (at most kZugetTimeoutSeconds) and takes the child's peak RSS from
// wait4.
ZugetRun RunZuget(const std::string& exe, const Options& o, const std::string& url, const std::string& workDir,
                  unsigned long long expected) {
  ZugetRun z;
  z.ran = true;
  const std::string out = workDir + "/zuget.out";
  const std::string log = workDir + "/zuget.log";
  std::vector<std::string> args = {exe};
  bool writesFile = false;
  for (std::string a : o.zugetArgs) {
    for (const auto& [key, val] : {std::pair<std::string, std::string>{"{url}", url}, {"{out}", out}}) {
      size_t at = a.find(key);
      if (at != std::string::npos) {
        a.replace(at, key.size(), val);
        if (key == "{out}") writesFile = true;
      }
    }
    args.push_back(a);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    z.error = "fork failed";
    return z;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = ::open("/dev/null", O_RDWR);
    int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    if (logfd >= 0) ::dup2(logfd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  const auto deadline = start + std::chrono::seconds(kZugetTimeoutSeconds);
  pid_t done = 0;
  while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      z.error = "zuget did not finish within " + std::to_string(kZugetTimeoutSeconds) + " s";
      return z;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  z.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  z.maxRssKiB = usage.ru_maxrss;
  if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text;
    if (FILE* f = fopen(log.c_str(), "r")) {
      std::vector<char> buf(64 * 1024);
      size_t got = fread(buf.data(), 1, buf.size(), f);
      fclose(f);
      text.assign(buf.data(), got);
      if (text.size() > 300) text.erase(0, text.size() - 300);
      for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
      text.erase(0, text.find_first_not_of(' '));
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    z.error = "zuget failed (" +
              (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)) +
              ")" + (text.empty() ? "" : ": " + text);
    return z;
  }
  if (writesFile) {
    struct stat st{};
    if (::stat(out.c_str(), &st) != 0 || (unsigned long long)st.st_size != expected) {
      z.error = "zuget wrote " + std::to_string((long long)st.st_size) + " of " + std::to_string(expected) + " bytes";
      ::unlink(out.c_str());
      return z;
    }
    ::unlink(out.c_str());
  }
  z.ok = true;
  return z;
}

// One measured series: the figure of each run (a rate, or microseconds per
// round trip when lower is better).
struct Series {
  Series(std::string n, std::function<BenchRun()> r, std::function<double(const BenchRun&)> f)
      : name(std::move(n)), run(std::move(r)), figure(std::move(f)) {}
  std::string name;
  std::function<BenchRun()> run;
  std::function<double(const BenchRun&)> figure;
  bool ok = true;
  std::string error;
  std::vector<double> values;

  double Median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Runs every series `runs` times; run i starts the round at series i, so no
// series always runs first (or right after the same neighbour). A failed run
// ends its series.
void RunInterleaved(std::vector<Series>& series, int runs) {
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < series.size(); ++k) {
      Series& s = series[(k + (size_t)i) % series.size()];
      if (!s.ok) continue;
      BenchRun r = s.run();
      if (!r.ok) {
        s.ok = false;
        s.error = r.error;
        fprintf(stderr, "  %s failed: %s\n", s.name.c_str(), r.error.c_str());
        continue;
      }
      s.values.push_back(s.figure(r));
    }
  }
}

Series* Find(std::vector<Series>& all, const std::string& name) {
  for (Series& s : all)
    if (s.name == name) return &s;
  return nullptr;
}

std::string Figure(double v) {
  char buf[32];
  if (v >= 100)
    snprintf(buf, sizeof(buf), "%.0f", v);
  else if (v >= 10)
    snprintf(buf, sizeof(buf), "%.1f", v);
  else
    snprintf(buf, sizeof(buf), "%.2f", v);
  return buf;
}

void PrintSeries(const std::vector<Series>& all, const char* unit) {
  for (const Series& s : all) {
    if (!s.ok) {
      printf("  %-34s failed: %s\n", s.name.c_str(), s.error.c_str());
      continue;
    }
    const double med = s.Median();
    const double spread = med > 0 ? 100.0 * (s.Max() - s.Min()) / med : 0;
    printf("  %-34s %10s %-8s [%s .. %s, spread %.0f%%, %zu runs]\n", s.name.c_str(), Figure(med).c_str(), unit,
           Figure(s.Min()).c_str(), Figure(s.Max()).c_str(), spread, s.values.size());
  }
}

// Two decimals, more for ratios far below 1 so that they do not print as 0.
std::string Ratio(double r) {
  char buf[32];
  snprintf(buf, sizeof(buf), r >= 0.1 ? "%.2f" : "%.4f", r);
  return buf;
}

struct Verdicts {
  int met = 0;
  int missed = 0;
  int unmeasured = 0;
};

// A ratio of two medians (numerator / denominator, or the inverse when the
// figures are times), checked against `target` when it is above 0.
void Compare(std::vector<Series>& group, const std::string& label, const std::string& num, const std::string& den,
             bool lowerIsBetter, double target, Verdicts& v) {
  Series* a = Find(group, num);
  Series* b = Find(group, den);
  if (!a || !b || !a->ok || !b->ok || a->values.empty() || b->values.empty()) {
    printf("  %-52s  not measured\n", label.c_str());
    if (target > 0) ++v.unmeasured;
    return;
  }
  const double ratio = lowerIsBetter ? b->Median() / a->Median() : a->Median() / b->Median();
  if (target <= 0) {
    printf("  %-52s %6s\n", label.c_str(), Ratio(ratio).c_str());
    return;
  }
  const bool pass = ratio >= target;
  ++(pass ? v.met : v.missed);
  printf("  %-52s %6s  target >= %.1f  %s\n", label.c_str(), Ratio(ratio).c_str(), target, pass ? "MET" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;

  // Only 127.0.0.1 is ever talked to: no proxy from the environment may
  // redirect zunet, libcurl or zuget.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);
  ::signal(SIGPIPE, SIG_IGN);
  // The echo runs hold a thousand connections, each with two ends here.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    fprintf(stderr, "curl_global_init failed\n");
    return 2;
  }
  zuAppConsole app;

  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zu_bench.XXXXXX";
  std::vector<char> dirName(templ.begin(), templ.end());
  dirName.push_back('\0');
  if (!::mkdtemp(dirName.data())) {
    fprintf(stderr, "cannot make a temporary directory from %s\n", templ.c_str());
    return 2;
  }
  const std::string workDir = dirName.data();
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{workDir};

  const std::string docroot = workDir + "/html";
  std::filesystem::create_directory(docroot);
  const unsigned long long bigSize = o.sizeMiB * 1024ull * 1024ull;
  const std::vector<unsigned char> pattern = MakePattern();
  const BodyPattern bp{pattern.data(), pattern.size()};
  const bool needNginx = Wanted(o, "download") || Wanted(o, "requests") || Wanted(o, "zuget");
  if (needNginx && (!WritePatternFile(docroot + "/big.bin", pattern, bigSize) ||
                    !WritePatternFile(docroot + "/small.bin", pattern, kSmallSize))) {
    fprintf(stderr, "cannot write the files under %s\n", docroot.c_str());
    return 2;
  }

  NginxProcess nginx(workDir, docroot);
  if (needNginx && !nginx.Start()) {
    fprintf(stderr, "nginx: %s\n", nginx.Message().c_str());
    return 2;
  }
  const unsigned short port = nginx.Port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string bigUrl = base + "/big.bin";
  const std::string smallUrl = base + "/small.bin";

  FrameEchoPeer framePeer;
  if (Wanted(o, "pingpong")) {
    std::string error;
    if (!framePeer.Start(error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }

  utsname un{};
  ::uname(&un);
  printf("zunet benchmark on 127.0.0.1: nginx %s, libcurl %s, Linux %s, %u cores\n",
         needNginx ? nginx.Executable().c_str() : "(not used)", curl_version_info(CURLVERSION_NOW)->version,
         un.release, std::thread::hardware_concurrency());
  printf("Every figure: median of %d interleaved runs [lowest .. highest run, spread = (highest - lowest) / "
         "median];\nevery timed body and echo checked (length and bytes). Ratios: zunet's median over the "
         "peer's.\n",
         o.runs);
  fflush(stdout);

  if (needNginx && o.verify && (Wanted(o, "download") || Wanted(o, "zuget"))) {
    BenchRun check = UrlDownload(bigUrl, kBlock, bigSize, bp, true);
    if (!check.ok) {
      fprintf(stderr, "check download failed: %s\n", check.error.c_str());
      return 2;
    }
  }

  const double mib = (double)bigSize / kMiB;
  auto mibPerSecond = [mib](const BenchRun& r) { return mib / r.seconds; };
  auto perSecond = [](const BenchRun& r) { return (double)r.requests / r.seconds; };
  auto microsPerRound = [](const BenchRun& r) { return r.seconds * 1e6 / (double)r.requests; };
  Verdicts verdicts;

  if (Wanted(o, "download")) {
    std::vector<Series> g = {
        {"zuURL", [&] { return UrlDownload(bigUrl, kBlock, bigSize, bp, false); }, mibPerSecond},
        {"zuHTTP", [&] { return HttpDownload(port, "/big.bin", kBlock, bigSize, bp); }, mibPerSecond},
        {"libcurl, default buffer", [&] { return CurlDownload(bigUrl, bigSize, bp, 0); }, mibPerSecond},
        {"libcurl, 512 KiB buffer", [&] { return CurlDownload(bigUrl, bigSize, bp, kBestCurlBuffer); },
         mibPerSecond},
        {"raw socket", [&] { return RawDownload(port, "/big.bin", kBlock, bigSize, bp); }, mibPerSecond},
    };
    RunInterleaved(g, o.runs);
    printf("\n(a) %llu MiB download, reads of %zu KiB\n", o.sizeMiB, kBlock / 1024);
    PrintSeries(g, "MiB/s");
    Compare(g, "zuURL / libcurl at 512 KiB", "zuURL", "libcurl, 512 KiB buffer", false, 1.0, verdicts);
    Compare(g, "zuURL / libcurl at its default buffer", "zuURL", "libcurl, default buffer", false, 0, verdicts);
    Compare(g, "zuHTTP / libcurl at 512 KiB", "zuHTTP", "libcurl, 512 KiB buffer", false, 0, verdicts);
    Compare(g, "zuURL / raw socket", "zuURL", "raw socket", false, 0, verdicts);
    fflush(stdout);
  }

  if (Wanted(o, "requests")) {
    std::vector<Series> g = {
        {"zuURL", [&] { return UrlRequests(smallUrl, o.requests, kSmallSize, bp); }, perSecond},
        {"zuHTTP", [&] { return HttpRequests(port, "/small.bin", o.requests, kSmallSize, bp); }, perSecond},
        {"libcurl, no reuse", [&] { return CurlRequests(smallUrl, o.requests, kSmallSize, bp); }, perSecond},
        {"raw socket", [&] { return RawRequests(port, "/small.bin", o.requests, kSmallSize, bp); }, perSecond},
    };
    RunInterleaved(g, o.runs);
    printf("\n(b) %u GETs of %zu bytes, a new connection each\n", o.requests, kSmallSize);
    PrintSeries(g, "req/s");
    Compare(g, "zuURL / libcurl", "zuURL", "libcurl, no reuse", false, 1.0, verdicts);
    Compare(g, "zuHTTP / libcurl", "zuHTTP", "libcurl, no reuse", false, 0, verdicts);
    Compare(g, "zuURL / raw socket", "zuURL", "raw socket", false, 0, verdicts);
    fflush(stdout);
  }

  if (Wanted(o, "pingpong")) {
    const unsigned short p = framePeer.Port();
    std::vector<Series> g;
    for (size_t size : {(size_t)1, (size_t)1024}) {
      const std::string tag = size == 1 ? "1 B" : "1 KiB";
      g.push_back({"WriteMsg/ReadMsg " + tag, [=, &o] { return ZunetPingPong(p, size, o.rounds, o.seconds); },
                   microsPerRound});
      g.push_back({"raw send/recv, TCP_NODELAY " + tag,
                   [=, &o] { return RawPingPong(p, size, o.rounds, o.seconds); }, microsPerRound});
    }
    RunInterleaved(g, o.runs);
    printf("\n(c) framed ping-pong, up to %u round trips or %.0f s per run (lower is better)\n", o.rounds,
           o.seconds);
    PrintSeries(g, "us/rt");
    Compare(g, "1 B: zunet / raw (round trips per second)", "WriteMsg/ReadMsg 1 B", "raw send/recv, TCP_NODELAY 1 B",
            true, 0.8, verdicts);
    Compare(g, "1 KiB: zunet / raw (round trips per second)", "WriteMsg/ReadMsg 1 KiB",
            "raw send/recv, TCP_NODELAY 1 KiB", true, 0.8, verdicts);
    fflush(stdout);
  }

  if (Wanted(o, "echo")) {
    std::vector<Series> g;
    for (unsigned conns : {10u, 1000u}) {
      const std::string tag = std::to_string(conns) + " connections";
      g.push_back({"zunet main loop, " + tag,
                   [=, &o] { return EchoServerRun(EchoServer::kZunet, conns, 10, kEchoMessage, o.seconds); },
                   perSecond});
      g.push_back({"raw epoll, " + tag,
                   [=, &o] { return EchoServerRun(EchoServer::kRawEpoll, conns, 10, kEchoMessage, o.seconds); },
                   perSecond});
    }
    RunInterleaved(g, o.runs);
    printf("\n(d) echo server on the main thread, 10 active connections, %zu-byte messages, %.0f s per run\n",
           kEchoMessage, o.seconds);
    PrintSeries(g, "rt/s");
    Compare(g, "1,000 connections: zunet / raw epoll", "zunet main loop, 1000 connections",
            "raw epoll, 1000 connections", false, 0.9, verdicts);
    Compare(g, "zunet: 1,000 connections / 10 connections", "zunet main loop, 1000 connections",
            "zunet main loop, 10 connections", false, 0.9, verdicts);
    Compare(g, "10 connections: zunet / raw epoll", "zunet main loop, 10 connections", "raw epoll, 10 connections",
            false, 0, verdicts);
    fflush(stdout);
  }

  framePeer.Stop();

  if (Wanted(o, "zuget")) {
    printf("\n(e) zuget, %llu MiB download\n", o.sizeMiB);
    const std::string zugetExe = FindZuget(o);
    if (zugetExe.empty()) {
      printf("  zuget not built\n");
      ++verdicts.unmeasured;
    } else {
      ZugetRun zuget = RunZuget(zugetExe, o, bigUrl, workDir, bigSize);
      if (!zuget.ok) {
        ++verdicts.missed;
        printf("  %-52s %s  MISSED\n", "peak RSS", zuget.error.c_str());
      } else {
        const double rss = (double)zuget.maxRssKiB / 1024.0;
        const bool pass = rss < 16.0;
        ++(pass ? verdicts.met : verdicts.missed);
        printf("  %-52s %6.1f MiB  target < 16 MiB  %s\n", "peak RSS", rss, pass ? "MET" : "MISSED");
        printf("  (%s: %.0f MiB/s, one run)\n", zugetExe.c_str(), mib / zuget.seconds);
      }
    }
  }

  nginx.Stop();
  printf("\nTargets: %d met, %d missed, %d not measured\n", verdicts.met, verdicts.missed, verdicts.unmeasured);
  fflush(stdout);
  if (verdicts.unmeasured > 0 && verdicts.missed == 0 && verdicts.met == 0) return 2;
  return verdicts.missed > 0 ? 1 : 0;
}
