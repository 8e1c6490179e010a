#include "Measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace bench {

namespace {

double WallSeconds() {
    return Seconds(Clock::now().time_since_epoch());
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

Stat StatOf(std::vector<double> values) {
    Stat s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.best = values.front();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

int& Failures() {
    static int failures = 0;
    return failures;
}

// The threads of this process, by id.
std::vector<pid_t> Tasks() {
    std::vector<pid_t> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return tasks;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') tasks.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(dir);
    return tasks;
}

void SetAffinity(const cpu_set_t& set) {
    for (pid_t task : Tasks()) sched_setaffinity(task, sizeof set, &set);
}

}  // namespace

Options ParseOptions(int argc, char** argv, int defaultRuns) {
    Options o;
    o.runs = defaultRuns;
    bool haveRuns = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf(
                "usage: %s [--smoke] [runs] [more...]\n\n"
                "Times its rows beside their peers (median and best of `runs`, CPU and one-thread\n"
                "figures, the load) and verifies every output after timing. --smoke runs tiny\n"
                "inputs once: a check that it runs and verifies, not a figure.\n",
                argv[0]);
            std::exit(0);
        }
        if (a == "--smoke") {
            o.smoke = true;
        } else if (!haveRuns) {
            o.runs = std::max(1, std::atoi(a.c_str()));
            haveRuns = true;
        } else {
            o.rest.push_back(a);
        }
    }
    if (o.smoke && !haveRuns) o.runs = 1;
    return o;
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9 +
           Seconds(children.ru_utime) + Seconds(children.ru_stime);
}

void Stopwatch::Restart() {
    wall0_ = WallSeconds();
    cpu0_ = ProcessCpuSeconds();
}

Sample Stopwatch::Elapsed() const {
    return {WallSeconds() - wall0_, ProcessCpuSeconds() - cpu0_};
}

Figures Summarise(const std::vector<Sample>& samples) {
    Figures f;
    std::vector<double> wall, cpu;
    for (const Sample& s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    f.wall = StatOf(wall);
    f.cpu = StatOf(cpu);
    f.runs = static_cast<int>(samples.size());
    f.load = LoadAverage();
    return f;
}

Figures Measure(int runs, const std::function<void()>& fn, const std::function<void()>& prepare) {
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        const Stopwatch watch;
        fn();
        samples.push_back(watch.Elapsed());
    }
    return Summarise(samples);
}

OneCpu::OneCpu() {
    CPU_ZERO(&original_);
    sched_getaffinity(0, sizeof original_, &original_);
    const int here = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here >= 0 ? here : 0, &one);
    SetAffinity(one);
}

OneCpu::~OneCpu() {
    SetAffinity(original_);
}

// ---- Tables

Table::Table(std::string title, double unitSeconds, std::string unit)
    : title_(std::move(title)), unit_(unitSeconds), unitName_(std::move(unit)) {}

void Table::Ours(const std::string& name, const Figures& shipped, const Figures& oneThread,
                 const std::string& note, bool oneThreadByPinning) {
    haveOurs_ = true;
    pinned_ = oneThreadByPinning;
    shipped_ = {name, shipped, oneThread.Valid() ? Threads::Many : Threads::One, note};
    oneThread_ = {name, oneThread, pinned_ ? Threads::OneCpu : Threads::One, {}};
}

void Table::Peer(const std::string& name, const Figures& figures, Threads threads,
                 const std::string& note) {
    peers_.push_back({name, figures, threads, note});
}

void Table::Row(const std::string& name, const Figures& figures, Threads threads,
                const std::string& note) {
    rows_.push_back({name, figures, threads, note});
}

void Table::Print() const {
    int runs = 0;
    for (const Entry* e : {&shipped_, &oneThread_}) runs = std::max(runs, e->figures.runs);
    for (const auto* list : {&peers_, &rows_})
        for (const Entry& e : *list) runs = std::max(runs, e.figures.runs);
    std::printf("\n%s (%s, %d runs)\n", title_.c_str(), unitName_.c_str(), runs);
    const auto threadsLabel = [](const Entry& e) {
        switch (e.threads) {
            case Threads::Many:
                return " (threaded)";
            case Threads::OneCpu:
                return " (all threads on one CPU)";
            default:
                return " (one thread)";
        }
    };
    // The name column fits the longest label.
    int width = 40;
    for (const Entry* e : {&shipped_, &oneThread_})
        width = std::max(width, static_cast<int>(e->name.size() + 26));
    for (const auto* list : {&peers_, &rows_})
        for (const Entry& e : *list) width = std::max(width, static_cast<int>(e.name.size() + 32));
    std::printf("  %-*s %10s %9s %10s %9s %5s\n", width, "", "wall med", "best", "CPU med", "best",
                "load");
    const auto line = [&](const std::string& label, const Entry& e) {
        if (!e.figures.Valid()) {
            std::printf("  %-*s %10s\n", width, label.c_str(), "not measured");
            return;
        }
        const Figures& f = e.figures;
        if (f.cpu.best < 0) {
            std::printf("  %-*s %10.2f %9.2f %10s %9s %5.1f  %s\n", width, label.c_str(),
                        f.wall.median / unit_, f.wall.best / unit_, "-", "-", f.load,
                        e.note.c_str());
            return;
        }
        std::printf("  %-*s %10.2f %9.2f %10.2f %9.2f %5.1f  %s\n", width, label.c_str(),
                    f.wall.median / unit_, f.wall.best / unit_, f.cpu.median / unit_,
                    f.cpu.best / unit_, f.load, e.note.c_str());
    };
    if (haveOurs_) {
        line(shipped_.name + threadsLabel(shipped_), shipped_);
        if (oneThread_.figures.Valid())
            line(oneThread_.name + threadsLabel(oneThread_), oneThread_);
    }
    for (const Entry& e : rows_) line("  " + e.name + threadsLabel(e), e);
    for (const Entry& e : peers_) line("peer: " + e.name + threadsLabel(e), e);
    if (!haveOurs_ || peers_.empty()) return;
    const bool threaded = shipped_.threads == Threads::Many;
    const Figures& one = threaded ? oneThread_.figures : shipped_.figures;
    for (const Entry& p : peers_) {
        if (!p.figures.Valid() || !shipped_.figures.Valid()) continue;
        const double speed = p.figures.wall.median / shipped_.figures.wall.median;
        std::printf("  speed over %s (wall medians): ", p.name.c_str());
        if (!threaded) {
            std::printf("%.2fx, both on one thread", speed);
        } else if (p.threads != Threads::Many) {
            std::printf("%s %.2fx; threaded %.2fx (threaded against a one-thread peer)",
                        pinned_ ? "on one CPU" : "one thread",
                        p.figures.wall.median / one.wall.median, speed);
        } else {
            std::printf("threaded %.2fx (both threaded); %s %.2fx against the threaded peer", speed,
                        pinned_ ? "on one CPU" : "one thread",
                        p.figures.wall.median / one.wall.median);
        }
        if (p.figures.cpu.best >= 0 && shipped_.figures.cpu.best > 0)
            std::printf("; CPU time %.2fx", p.figures.cpu.median / shipped_.figures.cpu.median);
        std::printf("\n");
    }
}

namespace {

bool Goal(const std::string& what, double measured, double limit, const std::string& unit,
          bool atMost) {
    const bool met = atMost ? measured <= limit : measured >= limit;
    std::printf("  goal: %s: %.2f %s (%s %.2f %s) %s\n", what.c_str(), measured, unit.c_str(),
                atMost ? "at most" : "at least", limit, unit.c_str(), met ? "met" : "NOT MET");
    return met;
}

}  // namespace

bool GoalAtMost(const std::string& what, double measured, double limit, const std::string& unit) {
    return Goal(what, measured, limit, unit, true);
}

bool GoalAtLeast(const std::string& what, double measured, double limit, const std::string& unit) {
    return Goal(what, measured, limit, unit, false);
}

ChildResult RunChild(const std::vector<std::string>& argv) {
    ChildResult r;
    char outName[] = "/tmp/vf-bench-child-XXXXXX";
    const int out = mkstemp(outName);
    if (out < 0) return r;
    unlink(outName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    r.started = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (r.started) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.peakKb = usage.ru_maxrss;
        }
        std::ifstream in("/proc/self/fd/" + std::to_string(out), std::ios::binary);
        r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        r.output = "cannot start " + argv.front();
    }
    close(out);
    return r;
}

bool ValidateGlbFile(const std::string& path, std::string* report) {
    const ChildResult r = RunChild(
        {"node", std::string(VF_SOURCE_DIR) + "/Tools/gltf/validate.mjs", "--quiet", path});
    if (r.exitCode != 0 && report) *report = r.output;
    return r.exitCode == 0;
}

std::vector<std::string> ReadLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

double LogStampSeconds(const std::string& line) {
    if (line.size() < 23 || line[10] != 'T') return -1;
    const auto field = [&](size_t at, size_t n) { return std::atoi(line.substr(at, n).c_str()); };
    return (field(11, 2) * 60.0 + field(14, 2)) * 60.0 + field(17, 2) + field(20, 3) / 1000.0;
}

std::vector<double> LogStamps(const std::vector<std::string>& lines, size_t from,
                              const std::string& prefix) {
    std::vector<double> out;
    for (size_t i = from; i < lines.size(); ++i) {
        const size_t p = lines[i].find("] ");
        if (p != std::string::npos && lines[i].compare(p + 2, prefix.size(), prefix) == 0)
            out.push_back(LogStampSeconds(lines[i]));
    }
    return out;
}

void Verify(bool ok, const std::string& what) {
    if (ok) return;
    ++Failures();
    std::printf("  VERIFY FAILED: %s\n", what.c_str());
    std::fflush(stdout);
}

int Finish() {
    if (Failures() == 0) {
        std::printf("\nverified: every output checked after timing\n");
        return 0;
    }
    std::printf("\n%d verification failure(s)\n", Failures());
    return 1;
}

std::string Mib(long long bytes) {
    if (bytes < 0) return "n/a";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

}  // namespace bench
