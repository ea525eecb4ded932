// zunet against libcurl and plain sockets on one private nginx on
// 127.0.0.1: (a) a large download through a zuURL stream, (b) many small
// GETs each on a new connection, (c) the peak memory of the zuget tool for
// the large download. Prints a table and whether each target is met.
//
// Exit status: 0 when every target that could be measured is met, 1 when
// one is missed, 2 when the benchmark could not run.

#include "bench_clients.h"
#include "nginx_process.h"

#include <zu/base/app.h>

#include <curl/curl.h>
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
const double kMiB = 1024.0 * 1024.0;
const int kZugetTimeoutSeconds = 300;

struct Options {
  unsigned long long sizeMiB = 1024;
  unsigned requests = 2000;
  int runs = 3;
  long curlBuffer = 0;
  std::string zuget;
  std::vector<std::string> zugetArgs;  // "{url}" and "{out}" are replaced
  bool verify = true;
  std::string only;  // "zunet", "libcurl" or "raw": run that client alone
};

void Usage() {
  fprintf(stderr,
          "usage: zu_bench [--size-mib N] [--requests N] [--runs N] [--curl-buffer BYTES]\n"
          "                [--zuget PATH] [--zuget-args 'ARG ...'] [--no-verify] [--only CLIENT]\n"
          "  --size-mib      size of the large file (default 1024)\n"
          "  --requests      small GETs per run (default 2000)\n"
          "  --runs          runs of each client, the best counts (default 3)\n"
          "  --curl-buffer   libcurl receive buffer for the download (default: libcurl's)\n"
          "  --zuget         the zuget binary (default: the one built beside this program)\n"
          "  --zuget-args    zuget's arguments, {url} and {out} replaced (default '-q -o {out} {url}')\n"
          "  --no-verify     skip the untimed check of the downloaded bytes\n"
          "  --only          run one client alone (zunet, libcurl or raw), for profiling;\n"
          "                  prints its figures only, no ratios\n");
}

bool ParseNumber(const char* text, unsigned long long lo, unsigned long long hi, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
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
    } else if (a == "--runs" && value(v) && ParseNumber(v, 1, 20, n)) {
      o.runs = (int)n;
    } else if (a == "--curl-buffer" && value(v) && ParseNumber(v, 1024, 10 * 1024 * 1024, n)) {
      o.curlBuffer = (long)n;
    } else if (a == "--zuget" && value(v)) {
      o.zuget = v;
    } else if (a == "--zuget-args" && value(v)) {
      o.zugetArgs = SplitWords(v);
    } else if (a == "--only" && value(v) &&
               (std::string(v) == "zunet" || std::string(v) == "libcurl" || std::string(v) == "raw")) {
      o.only = v;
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

// The best (shortest) of several runs; a failed run ends the series.
struct Series {
  Series(std::string n, std::function<BenchRun()> r) : name(std::move(n)), run(std::move(r)) {}
  std::string name;
  std::function<BenchRun()> run;
  double best = 0;
  bool ok = true;
  std::string error;
  std::vector<double> all;
};

bool RunInterleaved(std::vector<Series>& series, int runs) {
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 0; k < series.size(); ++k) {
      Series& s = series[(k + (size_t)i) % series.size()];
      if (!s.ok) continue;
      BenchRun r = s.run();
      if (!r.ok) {
        s.ok = false;
        s.error = r.error;
        fprintf(stderr, "  %s client failed: %s\n", s.name.c_str(), r.error.c_str());
        continue;
      }
      s.all.push_back(r.seconds);
      if (s.best == 0 || r.seconds < s.best) s.best = r.seconds;
    }
  }
  for (const Series& s : series)
    if (!s.ok) return false;
  return true;
}

std::string Runs(const Series& s, double scale) {
  std::string text;
  char buf[64];
  for (double t : s.all) {
    snprintf(buf, sizeof(buf), "%s%.0f", text.empty() ? "" : " ", scale / t);
    text += buf;
  }
  return text;
}

const char* Verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;

  // Only 127.0.0.1 is ever talked to: no proxy from the environment may
  // redirect zunet, libcurl or zuget.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);
  ::signal(SIGPIPE, SIG_IGN);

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
  if (!WritePatternFile(docroot + "/big.bin", pattern, bigSize) ||
      !WritePatternFile(docroot + "/small.bin", pattern, kSmallSize)) {
    fprintf(stderr, "cannot write the files under %s\n", docroot.c_str());
    return 2;
  }

  NginxProcess nginx(workDir, docroot);
  if (!nginx.Start()) {
    fprintf(stderr, "nginx: %s\n", nginx.Message().c_str());
    return 2;
  }
  const unsigned short port = nginx.Port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string bigUrl = base + "/big.bin";
  const std::string smallUrl = base + "/small.bin";

  utsname un{};
  ::uname(&un);
  printf("zunet benchmark: nginx (%s) on 127.0.0.1:%u, libcurl %s, Linux %s, %u cores\n",
         nginx.Executable().c_str(), port, curl_version_info(CURLVERSION_NOW)->version, un.release,
         std::thread::hardware_concurrency());
  printf("(a) %llu MiB file, blocks of %zu KiB; (b) %u GETs of %zu bytes, a new connection each; best of %d, "
         "interleaved\n",
         o.sizeMiB, kBlock / 1024, o.requests, kSmallSize, o.runs);
  fflush(stdout);

  if (o.verify) {
    BodyPattern bp{pattern.data(), pattern.size()};
    BenchRun check = ZunetDownload(bigUrl, kBlock, bigSize, &bp);
    if (!check.ok) {
      fprintf(stderr, "check download failed: %s\n", check.error.c_str());
      return 2;
    }
  }

  std::vector<Series> download = {
      {"zunet", [&] { return ZunetDownload(bigUrl, kBlock, bigSize, nullptr); }},
      {"libcurl", [&] { return CurlDownload(bigUrl, bigSize, o.curlBuffer); }},
      {"raw", [&] { return RawDownload(port, "/big.bin", kBlock, bigSize); }},
  };
  std::vector<Series> requests = {
      {"zunet", [&] { return ZunetRequests(port, "/small.bin", o.requests, kSmallSize); }},
      {"libcurl", [&] { return CurlRequests(smallUrl, o.requests, kSmallSize); }},
      {"raw", [&] { return RawRequests(port, "/small.bin", o.requests, kSmallSize); }},
  };
  const double mib = (double)bigSize / kMiB;
  const double n = (double)o.requests;

  if (!o.only.empty()) {
    auto pick = [&](std::vector<Series>& all) {
      std::vector<Series> one;
      for (Series& s : all)
        if (s.name == o.only) one.push_back(s);
      return one;
    };
    std::vector<Series> d = pick(download), r = pick(requests);
    bool ok = RunInterleaved(d, o.runs) && RunInterleaved(r, o.runs);
    nginx.Stop();
    if (!ok) return 2;
    printf("%s alone: (a) %.0f MiB/s [%s]  (b) %.0f req/s [%s]\n", o.only.c_str(), mib / d[0].best,
           Runs(d[0], mib).c_str(), n / r[0].best, Runs(r[0], n).c_str());
    return 0;
  }

  bool downloadOk = RunInterleaved(download, o.runs);
  bool requestsOk = RunInterleaved(requests, o.runs);

  const std::string zugetExe = FindZuget(o);
  ZugetRun zuget;
  if (!zugetExe.empty()) zuget = RunZuget(zugetExe, o, bigUrl, workDir, bigSize);

  nginx.Stop();

  printf("\n%-30s %12s %12s %12s %10s %10s  %s\n", "", "zunet", "libcurl", "raw socket", "zu/curl", "zu/raw",
         "target");
  bool allPass = true;
  if (downloadOk) {
    double zu = mib / download[0].best, cu = mib / download[1].best, raw = mib / download[2].best;
    bool pass = zu / cu >= 1.0;
    allPass = allPass && pass;
    printf("%-30s %12.0f %12.0f %12.0f %10.3f %10.3f  zu/curl >= 1.0  %s\n", "(a) download MiB/s", zu, cu, raw,
           zu / cu, zu / raw, Verdict(pass));
    printf("    runs MiB/s: zunet [%s]  libcurl [%s]  raw [%s]\n", Runs(download[0], mib).c_str(),
           Runs(download[1], mib).c_str(), Runs(download[2], mib).c_str());
  } else {
    printf("%-30s  not measured (a client failed, see above)\n", "(a) download MiB/s");
  }
  if (requestsOk) {
    double zu = n / requests[0].best, cu = n / requests[1].best, raw = n / requests[2].best;
    bool pass = zu / cu >= 0.8;
    allPass = allPass && pass;
    printf("%-30s %12.0f %12.0f %12.0f %10.3f %10.3f  zu/curl >= 0.8  %s\n", "(b) new-connection GETs req/s", zu,
           cu, raw, zu / cu, zu / raw, Verdict(pass));
    printf("    runs req/s: zunet [%s]  libcurl [%s]  raw [%s]\n", Runs(requests[0], n).c_str(),
           Runs(requests[1], n).c_str(), Runs(requests[2], n).c_str());
  } else {
    printf("%-30s  not measured (a client failed, see above)\n", "(b) new-connection GETs req/s");
  }
  if (zugetExe.empty()) {
    printf("%-30s  zuget not built\n", "(c) zuget peak RSS");
  } else if (!zuget.ok) {
    allPass = false;
    printf("%-30s  %s  FAIL\n", "(c) zuget peak RSS", zuget.error.c_str());
  } else {
    double rss = (double)zuget.maxRssKiB / 1024.0;
    bool pass = rss < 16.0;
    allPass = allPass && pass;
    printf("%-30s %9.1f MiB %38s < 16 MiB  %s\n", "(c) zuget peak RSS", rss, "", Verdict(pass));
    printf("    zuget %s: %.0f MiB/s\n", zugetExe.c_str(), mib / zuget.seconds);
  }
  fflush(stdout);
  if (!downloadOk || !requestsOk) return 2;
  return allPass ? 0 : 1;
}
