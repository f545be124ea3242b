#pragma once
// A throwaway PostgreSQL cluster of Debian's postgresql for a test: initdb and pg_ctl in a
// temporary directory, listening on a Unix socket in it only (no TCP), stopped and removed at
// the end. PostgreSQL refuses to run as root, so under root (CI) it runs as nobody.

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace connect_test {

class PostgresCluster {
public:
    /// The directory of initdb and pg_ctl, "" when PostgreSQL is not installed.
    static std::string bin_dir() {
        std::string found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(entry.path() / "bin" / "initdb")) found = (entry.path() / "bin").string();
        return found;
    }

    /// Starts the cluster; ok() says whether it came up (why() says why not).
    PostgresCluster() {
        // Under /tmp whatever TMPDIR says: nobody must reach it, and a Unix socket's path has
        // little more than 100 bytes.
        char name[] = "/tmp/varmo-pg-XXXXXX";
        if (!::mkdtemp(name)) {
            why_ = "cannot make a directory under /tmp";
            return;
        }
        dir_ = name;
        const std::string bin = bin_dir();
        if (bin.empty()) {
            why_ = "PostgreSQL is not installed (scripts/install-deps --test installs it)";
            return;
        }
        prefix_.clear();
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                why_ = "cannot give the cluster's directory to nobody";
                return;
            }
            prefix_ = {"-u", "nobody", "--"};
        }
        data_ = dir_ + "/data";
        const auto run = [&](const std::vector<std::string>& words) {
            std::vector<std::string> args = prefix_;
            args.insert(args.end(), words.begin(), words.end());
            return prefix_.empty() ? test_support::run_program(words[0], {words.begin() + 1, words.end()}, {})
                                   : test_support::run_program("/usr/sbin/runuser", args, {});
        };
        auto made = run({bin + "/initdb", "-D", data_, "-U", "varmo", "--auth=trust", "-E", "UTF8"});
        if (made.status != 0) {
            why_ = "initdb failed: " + made.err;
            return;
        }
        auto started = run({bin + "/pg_ctl", "-D", data_, "-w", "-l", dir_ + "/log", "-o",
                            "-c listen_addresses= -k " + dir_, "start"});
        if (started.status != 0) {
            why_ = "pg_ctl start failed: " + started.err + test_support::read_file(dir_ + "/log").value_or("");
            return;
        }
        stop_ = [run, bin, data = data_] { run({bin + "/pg_ctl", "-D", data, "-m", "fast", "-w", "stop"}); };
        url_ = "postgresql://varmo@/postgres?host=" + dir_;
    }
    ~PostgresCluster() {
        if (stop_) stop_();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool ok() const { return !url_.empty(); }
    const std::string& why() const { return why_; }
    /// The database's URL as varmo-connect's settings take it.
    const std::string& url() const { return url_; }

private:
    std::string dir_;
    std::vector<std::string> prefix_;
    std::string data_, url_, why_;
    std::function<void()> stop_;
};

} // namespace connect_test
