// zunet's FTP client against libcurl on one private vsftpd on 127.0.0.1:
// (a) a large download through a zuURL stream (passive mode, binary), the
// two clients interleaved run by run; (b) listing a directory of many
// names: zuFTP::GetFilesList against libcurl's NLST. Prints the rates, the
// times and the ratios, and whether the download target (zunet/libcurl >=
// 1.0) holds.
//
// Exit status: 0 when the target is met, 1 when it is missed, 2 when the
// benchmark could not run.

#include "loopback.h"

#include <zu/base/app.h>
#include <zu/ftp.h>
#include <zu/url.h>

#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const size_t kBlock = 64 * 1024;
const double kMiB = 1024.0 * 1024.0;

struct Options {
  unsigned long long sizeMiB = 1024;
  unsigned names = 10000;
  int runs = 3;
};

// A steady clock, so a change of the system time during a run cannot stretch or shrink a
// measurement. Only the difference of two calls means anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// vsftpd serving `root` to anonymous users, in the foreground, as the user
// who runs the benchmark; stopped by the destructor or the parent-death
// signal.
class Vsftpd {
 public:
  // Nothing is launched here. `dir` must exist before Start, which writes the configuration and
  // the output file into it.
  Vsftpd(const std::string& dir, const std::string& root) : m_dir(dir), m_root(root) {}
  ~Vsftpd() {
    // m_pid is above zero only while there is a child to reap. The test also keeps kill from
    // getting -1, which would signal every process the user may signal. Waiting after the signal
    // means vsftpd is gone before main deletes the directory it serves.
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  bool Start() {
    // FindFreePort closes its probe socket before vsftpd binds, so another process can take the
    // port in between. vsftpd then exits and the loop tries a new port, three attempts in all.
    for (int attempt = 0; attempt < 3; ++attempt) {
      m_port = FindFreePort();
      std::ofstream conf(m_dir + "/vsftpd.conf", std::ios::trunc);
      // background=NO keeps vsftpd in the very process that was forked, so waitpid and SIGTERM on
      // m_pid reach it. listen=YES makes it accept connections itself instead of expecting a
      // superserver to hand it one.
      conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port
           << "\nbackground=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
              "anonymous_enable=YES\nno_anon_password=YES\nanon_root="
           << m_root << "\nlocal_enable=NO\nwrite_enable=NO\npasv_enable=YES\npasv_address=127.0.0.1\n"
                        "xferlog_enable=NO\nsecure_chroot_dir="
           << m_dir << "\nvsftpd_log_file=" << m_dir << "/vsftpd.log\n";
      // Closing flushes the stream, so the configuration is on disk before the child reads it.
      conf.close();
      pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = ::open((m_dir + "/vsftpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          ::dup2(fd, 0);  // vsftpd writes its start-up errors to descriptor 0
          ::dup2(fd, 1);
          ::dup2(fd, 2);
        }
        const std::string confPath = m_dir + "/vsftpd.conf";
        ::execl("/usr/sbin/vsftpd", "vsftpd", confPath.c_str(), (char*)nullptr);
        ::_exit(127);
      }
      m_pid = pid;
      // 500 polls 20 ms apart give vsftpd about 10 seconds. Each poll looks for an exit first,
      // without blocking; a failed execl shows up here too, as exit code 127.
      for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          // The child is reaped and its number may be reused, so the destructor must not signal
          // it. The cleared value also tells the test after the loop that another attempt is due.
          m_pid = -1;
          break;
        }
        if (Accepts(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Still running but not accepting after all the polls: no further port is tried, and the
      // destructor stops the child.
      if (m_pid > 0) return false;
    }
    return false;
  }
  unsigned short Port() const { return m_port; }

 private:
  std::string m_dir, m_root;
  pid_t m_pid = -1;
  unsigned short m_port = 0;
};

// zuURL stream read in 64 KiB blocks; returns the bytes read.
unsigned long long ZunetDownload(const std::string& url) {
  // `in` is declared after `u` and so is destroyed first on each return; the stream does not
  // outlive the URL object it came from.
  zuURL u{zuString(url)};
  std::unique_ptr<zuInputStream> in(u.GetInputStream());
  if (!in) return 0;
  std::vector<char> buffer(kBlock);
  unsigned long long total = 0;
  for (;;) {
    in->Read(buffer.data(), buffer.size());
    // Added before the end is tested, so a last block that arrives together with an end or error
    // state still counts. 100000 bytes could come as 65536, 34464 and then 0.
    total += in->LastRead();
    if (in->LastRead() == 0 || !in->IsOk()) break;
  }
  // The stream is released before the protocol is asked for its error, so an error left by ending
  // the transfer can be seen as well.
  in.reset();
  return u.GetProtocol().GetError() == zuPROTO_ERR_NONE ? total : 0;
}

// A libcurl write callback must return the number of bytes it was given; another number makes
// libcurl abort the transfer with a write error.
size_t Discard(char*, size_t size, size_t n, void* count) {
  *static_cast<unsigned long long*>(count) += size * n;
  return size * n;
}

// A new easy handle has no open connection to reuse, so connecting and logging in are part of each
// measured run. A failed transfer gives 0 even if some bytes came.
unsigned long long CurlDownload(const std::string& url) {
  CURL* curl = curl_easy_init();
  unsigned long long total = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? total : 0;
}

// Counts line ends, so a name split between two calls is still counted once and a CR before the LF
// changes nothing.
size_t CountLines(char* data, size_t size, size_t n, void* count) {
  *static_cast<unsigned long long*>(count) += std::count(data, data + size * n, '\n');
  return size * n;
}

unsigned long long CurlNlst(const std::string& url) {
  CURL* curl = curl_easy_init();
  unsigned long long lines = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Makes libcurl send NLST instead of LIST: bare names, one to a line, which is why lines can
  // stand for names.
  curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountLines);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &lines);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? lines : 0;
}

// `dir` is relative to the login directory, unlike the path of a zuURL. Connecting and changing
// the directory fall within the caller's timing.
unsigned long long ZunetNlst(unsigned short port, const std::string& dir) {
  zuFTP ftp;
  zuIPV4address address;
  address.Hostname("127.0.0.1");
  address.Service(port);
  if (!ftp.Connect(address, true) || !ftp.ChDir(zuString(dir))) return 0;
  zuArrayString files;
  if (!ftp.GetFilesList(files)) return 0;
  return files.Count();
}

// Writes whole blocks of 1 MiB, so the file matches `size` only when that is a multiple of 1 MiB,
// as main's sizes are.
bool WriteBigFile(const std::string& path, unsigned long long size) {
  std::vector<char> block(1024 * 1024);
  unsigned x = 1;
  for (char& c : block) {
    // A linear congruential generator, with unsigned wrap-around as its modulus. The top byte is
    // used because the low bits of such a generator repeat after short periods. The first step
    // gives 1103527590, and shifted right by 24 that is 65.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (unsigned long long done = 0; done < size; done += block.size()) out.write(block.data(), block.size());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size-mib" && i + 1 < argc) {
      options.sizeMiB = strtoull(argv[++i], nullptr, 10);
    } else if (a == "--names" && i + 1 < argc) {
      options.names = (unsigned)strtoul(argv[++i], nullptr, 10);
    } else if (a == "--runs" && i + 1 < argc) {
      options.runs = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: zu_ftp_bench [--size-mib N] [--names N] [--runs N]\n");
      return 2;
    }
  }
  // Text that is not a number parses as 0 and is refused here too. One run at least is needed for
  // the best values and the ratio to be set.
  if (options.sizeMiB == 0 || options.runs <= 0) return 2;
  // Writing to a connection the server has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  zuAppConsole app;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  char templ[] = "/tmp/zu-ftp-bench-XXXXXX";
  if (!mkdtemp(templ)) return 2;
  const std::string dir = templ;
  const std::string root = dir + "/root";
  std::filesystem::create_directories(root + "/many");
  const unsigned long long size = options.sizeMiB * 1024 * 1024;
  if (!WriteBigFile(root + "/big.bin", size)) return 2;
  for (unsigned i = 0; i < options.names; ++i) std::ofstream(root + "/many/name-" + std::to_string(i) + ".txt");

  int status = 0;
  {
    // The block around the server ends its life before remove_all runs on its directory.
    Vsftpd server(dir, root);
    if (!server.Start()) {
      fprintf(stderr, "zu_ftp_bench: vsftpd did not start (see %s/vsftpd.out)\n", dir.c_str());
      return 2;
    }
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port());
    double bestZu = 0, bestCurl = 0;
    for (int run = 0; run < options.runs; ++run) {
      double t = Now();
      // Without privilege separation vsftpd does not change its root: the
      // anonymous login starts in `root`, but a URL's path ("/...") is
      // absolute, so zuURL names the file by its full path and libcurl
      // (whose paths are relative to the login directory) by its name.
      const unsigned long long a = ZunetDownload(base + root + "/big.bin");
      const double zu = Now() - t;
      t = Now();
      const unsigned long long b = CurlDownload(base + "/big.bin");
      const double cu = Now() - t;
      if (a != size || b != size) {
        fprintf(stderr, "zu_ftp_bench: incomplete download (zunet %llu, libcurl %llu of %llu bytes)\n", a, b, size);
        return 2;
      }
      // Rates, so the highest is the best and 0 is a fitting start: 1024 MiB in 2 s gives 512
      // MiB/s.
      bestZu = std::max(bestZu, size / kMiB / zu);
      bestCurl = std::max(bestCurl, size / kMiB / cu);
    }
    const double ratio = bestZu / bestCurl;
    printf("FTP download of %llu MiB (best of %d, interleaved):\n", options.sizeMiB, options.runs);
    printf("  zunet (zuURL stream)  %9.1f MiB/s\n", bestZu);
    printf("  libcurl               %9.1f MiB/s\n", bestCurl);
    printf("  ratio zunet/libcurl   %9.2f  (target >= 1.0: %s)\n", ratio, ratio >= 1.0 ? "met" : "MISSED");
    // A missed target does not stop the listing part; its times are printed but do not change the
    // status.
    if (ratio < 1.0) status = 1;

    // Times, so the lowest is the best; the start value lies far above a real run and the first
    // one replaces it.
    double bestZuList = 1e9, bestCurlList = 1e9;
    for (int run = 0; run < options.runs; ++run) {
      double t = Now();
      const unsigned long long a = ZunetNlst(server.Port(), "many");
      bestZuList = std::min(bestZuList, Now() - t);
      t = Now();
      // The slash at the end tells libcurl that the URL names a directory to list, not a file to
      // fetch.
      const unsigned long long b = CurlNlst(base + "/many/");
      bestCurlList = std::min(bestCurlList, Now() - t);
      if (a != options.names || b != options.names) {
        fprintf(stderr, "zu_ftp_bench: listing incomplete (zunet %llu, libcurl %llu of %u names)\n", a, b,
                options.names);
        return 2;
      }
    }
    printf("NLST of %u names (best of %d, login included):\n", options.names, options.runs);
    printf("  zunet GetFilesList    %9.1f ms\n", bestZuList * 1000);
    printf("  libcurl NLST          %9.1f ms\n", bestCurlList * 1000);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  curl_global_cleanup();
  return status;
}
