// HTTPS download speed: one large file from a private nginx on 127.0.0.1
// with TLS, through a zuURL stream and through libcurl, both with the same
// protocol version and cipher (TLS 1.3, TLS_AES_128_GCM_SHA256 by default),
// the runs of the two clients interleaved. Prints the best time of each and
// the ratio libcurl time / zunet time (the target is at least 1.0).
//
// The certificate comes from a CA made for the run with the openssl
// command; both clients verify it.
//
// Exit status: 0 target met, 1 missed, 2 the benchmark could not run.

#include "nginx_process.h"

#include <zu/base/app.h>
#include <zu/https.h>
#include <zu/url.h>

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t kBlock = 64 * 1024;
const double kMiB = 1024.0 * 1024.0;
// A limit on connecting and on stalls, not on the whole download, which may take longer for a
// large file. The type is long because curl_easy_setopt is variadic and reads these options as
// long.
const long kStepTimeoutSeconds = 30;

struct Options {
  unsigned long long sizeMiB = 1024;
  int runs = 3;
  std::string suite = "TLS_AES_128_GCM_SHA256";
  std::string only;  // "zunet" or "libcurl": that client alone, for profiling
};

// `error` is filled only when `ok` is false, and `seconds` stays 0 when a client gives up before
// the transfer. The client functions leave `cpu` alone; main sets it from two ThreadCpu readings
// around the call.
struct Run {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;  // user + system time of the client's own thread
  std::string error;
};

// Covers the calling thread only, so the work of nginx, a separate process, is left out. Seconds
// and microseconds are summed apart: 1 s 700000 us of user time and 0 s 500000 us of system time
// give 1 + 1.2 = 2.2.
double ThreadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// system returns the shell's wait status, so success means that the command ran and exited with 0.
bool Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A CA and a certificate for localhost (and 127.0.0.1) in dir.
bool MakeCertificate(const std::string& dir) {
  // Opens a single quote that each use closes after the file name, so a directory with spaces
  // stays one shell word: for /tmp/x, q + "ca.key'" becomes '/tmp/x/ca.key'. The commands run in
  // order and stop at the first failure, since signing needs the CA's key and certificate.
  const std::string q = "'" + dir + "/";
  return Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca "
               "-keyout " + q + "ca.key' -out " + q + "ca.crt'") &&
         Shell("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " +
               q + "server.key' -out " + q + "server.csr'") &&
         Shell("printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > " + q + "ext'") &&
         Shell("openssl x509 -req -in " + q + "server.csr' -CA " + q + "ca.crt' -CAkey " + q +
               "ca.key' -CAcreateserial -days 2 -extfile " + q + "ext' -out " + q + "server.crt'");
}

bool WriteBody(const std::string& path, unsigned long long size) {
  std::vector<char> block(1 << 20);
  // The index is multiplied by a large odd constant and the low byte of the shifted product is
  // kept, so neighbouring bytes differ in a scattered way. Index 1 gives 2654435761 >> 13 =
  // 324027, whose low byte is 187.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The last block is cut to what is left, so the file has exactly `size` bytes even when that is
  // not a multiple of 1 MiB. A failed write ends the loop early.
  for (unsigned long long done = 0; done < size && out; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min<unsigned long long>(block.size(), size - done)));
  return static_cast<bool>(out);
}

Run ZunetHttps(const std::string& url, const std::string& caFile, const std::string& suite,
               unsigned long long expected) {
  Run r;
  std::vector<char> buf(kBlock);
  // The clock starts after the buffer is allocated but before the URL object exists, so connecting
  // and the handshake are timed, as they are for libcurl.
  const auto start = std::chrono::steady_clock::now();
  zuURL u(url);
  // The cast gives null when the URL's protocol is not zuHTTPS. The pointer refers to the protocol
  // object reached through `u`, so it is used only while `u` lives and is not deleted here.
  zuHTTPS* https = u.IsOk() ? zuDynamicCast(&u.GetProtocol(), zuHTTPS) : nullptr;
  if (!https) {
    r.error = "zunet: not an https URL";
    return r;
  }
  // The options are set before GetInputStream, whose failure is already reported with the TLS
  // error text. A maximum of 13 matches the TLS 1.3 that the server is limited to.
  zuTLSOptions tls;
  tls.caFile = caFile;
  tls.maxVersion = 13;
  tls.cipherSuites = suite;
  https->SetTLSOptions(tls);
  https->SetTimeout(kStepTimeoutSeconds);
  std::unique_ptr<zuInputStream> s(u.GetInputStream());
  if (!s) {
    r.error = "zunet: no stream: " + https->GetTLSErrorText().str();
    return r;
  }
  unsigned long long got = 0;
  for (;;) {
    s->Read(buf.data(), buf.size());
    const size_t n = s->LastRead();
    got += n;
    if (n == 0 || !s->IsOk()) break;
  }
  // Asked before the stream is deleted. Both the byte count and a proper end are required, so an
  // error message with two equal numbers means that Eof was false.
  const bool clean = s->Eof();
  // Releasing the stream is part of the measured time, just as curl_easy_cleanup comes before the
  // reading of the clock in CurlHttps.
  s.reset();
  r.seconds = Since(start);
  r.ok = got == expected && clean;
  if (!r.ok) r.error = "zunet: " + std::to_string(got) + " of " + std::to_string(expected) + " bytes";
  return r;
}

size_t Count(char*, size_t size, size_t n, void* counter) {
  *static_cast<unsigned long long*>(counter) += size * n;
  return size * n;
}

Run CurlHttps(const std::string& url, const std::string& caFile, const std::string& suite,
              unsigned long long expected) {
  Run r;
  unsigned long long got = 0;
  const auto start = std::chrono::steady_clock::now();
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.error = "libcurl: no handle";
    return r;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Count);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Asking for HTTP/1.0 also keeps libcurl from negotiating HTTP/2 during the handshake.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // The first constant sets the lowest version and the second the highest; together they allow TLS
  // 1.3 and nothing else.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3 | CURL_SSLVERSION_MAX_TLSv1_3);
  curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, suite.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kStepTimeoutSeconds);
  // Aborts when the speed stays below 1 byte per second for the step timeout, so a stalled server
  // cannot hang the benchmark while a slow but moving transfer goes on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStepTimeoutSeconds);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  r.seconds = Since(start);
  // curl_easy_perform also returns CURLE_OK for an HTTP error page, because CURLOPT_FAILONERROR is
  // not set; hence the test for 200. The status stays 0 when no response came.
  r.ok = code == CURLE_OK && status == 200 && got == expected;
  if (!r.ok)
    r.error = std::string("libcurl: ") + curl_easy_strerror(code) + ", status " + std::to_string(status) + ", " +
              std::to_string(got) + " bytes";
  return r;
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size-mib" && i + 1 < argc)
      o.sizeMiB = strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      o.runs = atoi(argv[++i]);
    else if (a == "--suite" && i + 1 < argc)
      o.suite = argv[++i];
    else if (a == "--only" && i + 1 < argc)
      o.only = argv[++i];
    else
      return false;
  }
  // The upper limit also catches a negative size, which strtoull turns into a huge number. At the
  // limit the file has 16384 << 20 = 17179869184 bytes.
  return o.sizeMiB >= 1 && o.sizeMiB <= 16384 && o.runs >= 1 && o.runs <= 50 &&
         (o.only.empty() || o.only == "zunet" || o.only == "libcurl");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    fprintf(stderr,
            "usage: zu_bench_https [--size-mib N] [--runs N] [--suite TLS13-SUITE]\n"
            "  --size-mib  size of the file (default 1024)\n"
            "  --runs      runs of each client, interleaved; the best counts (default 3)\n"
            "  --suite     the TLS 1.3 cipher suite of both clients (default TLS_AES_128_GCM_SHA256)\n"
            "  --only      run one client alone (zunet or libcurl), for profiling; no ratio\n");
    return 2;
  }
  char tmpl[] = "/tmp/zu_bench_https_XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 2;
  }
  const std::string dir = tmpl;
  // Declared before `nginx` and so destroyed after it: on each return the server has stopped
  // before its directory goes. The error_code form of remove_all reports failures without
  // throwing, which a destructor must not do.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  // The document root is a subdirectory, so the private keys beside it are not served.
  std::filesystem::create_directories(dir + "/html");
  const unsigned long long size = o.sizeMiB << 20;
  if (!MakeCertificate(dir) || !WriteBody(dir + "/html/big.bin", size)) {
    fprintf(stderr, "zu_bench_https: cannot make the certificate or the file in %s\n", dir.c_str());
    return 2;
  }

  NginxProcess nginx(dir, dir + "/html");
  // Must come before Start, which writes the configuration. TLS 1.3 suites go through
  // ssl_conf_command because nginx's ssl_ciphers does not govern them.
  nginx.EnableTLS(dir + "/server.crt", dir + "/server.key",
                  "ssl_protocols TLSv1.3; ssl_conf_command Ciphersuites " + o.suite + ";");
  if (!nginx.Start()) {
    fprintf(stderr, "zu_bench_https: %s\n", nginx.Message().c_str());
    return 2;
  }
  zuAppConsole app;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The host is localhost, not the address, because that is the name the certificate is issued to.
  const std::string url = "https://localhost:" + std::to_string(nginx.Port()) + "/big.bin";
  const std::string ca = dir + "/ca.crt";

  // With one client there is nothing to compare, so the exit status is 0 as soon as all its runs
  // succeed.
  if (!o.only.empty()) {
    for (int run = 0; run < o.runs; ++run) {
      const double cpu = ThreadCpu();
      Run r = o.only == "zunet" ? ZunetHttps(url, ca, o.suite, size) : CurlHttps(url, ca, o.suite, size);
      r.cpu = ThreadCpu() - cpu;
      if (!r.ok) {
        fprintf(stderr, "zu_bench_https: %s\n", r.error.c_str());
        return 2;
      }
      printf("run %d: %s %.3f s (%.0f MiB/s), client CPU %.3f s\n", run + 1, o.only.c_str(), r.seconds,
             size / kMiB / r.seconds, r.cpu);
    }
    curl_global_cleanup();
    return 0;
  }

  double bestZu = 0, bestCurl = 0, cpuZu = 0, cpuCurl = 0;
  for (int run = 0; run < o.runs; ++run) {
    double cpu = ThreadCpu();
    Run z = ZunetHttps(url, ca, o.suite, size);
    z.cpu = ThreadCpu() - cpu;
    cpu = ThreadCpu();
    Run c = CurlHttps(url, ca, o.suite, size);
    c.cpu = ThreadCpu() - cpu;
    if (!z.ok || !c.ok) {
      fprintf(stderr, "zu_bench_https: %s\n", (!z.ok ? z.error : c.error).c_str());
      curl_global_cleanup();
      return 2;
    }
    printf("run %d: zunet %.3f s (%.0f MiB/s, CPU %.3f s), libcurl %.3f s (%.0f MiB/s, CPU %.3f s)\n", run + 1,
           z.seconds, size / kMiB / z.seconds, z.cpu, c.seconds, size / kMiB / c.seconds, c.cpu);
    // The first run sets the values, as a minimum with the initial 0 would stay 0. Time and CPU
    // are minimised separately and may come from different runs.
    bestZu = run == 0 ? z.seconds : std::min(bestZu, z.seconds);
    bestCurl = run == 0 ? c.seconds : std::min(bestCurl, c.seconds);
    cpuZu = run == 0 ? z.cpu : std::min(cpuZu, z.cpu);
    cpuCurl = run == 0 ? c.cpu : std::min(cpuCurl, c.cpu);
  }
  curl_global_cleanup();
  // Times, so libcurl's goes on top: 2.2 s against zunet's 2.0 s gives 1.10. The unrounded value
  // decides, so 0.996 is printed as 1.00 and still counts as missed.
  const double ratio = bestCurl / bestZu;
  printf("HTTPS download of %llu MiB (TLS 1.3, %s), best of %d:\n", o.sizeMiB, o.suite.c_str(), o.runs);
  printf("  zunet    %8.3f s  %7.0f MiB/s  client CPU %.3f s\n", bestZu, size / kMiB / bestZu, cpuZu);
  printf("  libcurl  %8.3f s  %7.0f MiB/s  client CPU %.3f s\n", bestCurl, size / kMiB / bestCurl, cpuCurl);
  printf("  ratio (libcurl time / zunet time) %.2f, target >= 1.00: %s\n", ratio, ratio >= 1.0 ? "met" : "MISSED");
  return ratio >= 1.0 ? 0 : 1;
}
