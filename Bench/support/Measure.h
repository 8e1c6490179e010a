// The one timer of the benchmarks, and the one way they print and verify what they measured.
//
// Every figure is a set of runs: wall time and CPU time (every thread of this process, and the
// children it waited for), each as median and best, with the load average of the machine at the
// end. A table row gives the project's figures, its one-thread figures beside them, and the
// peers' figures measured in the same run; ratios of a threaded run against a one-thread peer say
// so and stand beside the one-thread ratio. Goals are printed beside the measurement they are set
// for. Verification failures are counted and turn the exit code non-zero.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// One run: seconds of wall and CPU time.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

struct Stat {
    double median = 0;
    double best = 0;
};

struct Figures {
    Stat wall, cpu;
    int runs = 0;
    double load = 0;  // the one-minute load average when the last run ended
    bool Valid() const { return runs > 0; }
};

// The command line every benchmark takes: `[--smoke] [runs] [more...]`. With --smoke the inputs
// are tiny and every step runs once: a check that the program runs and verifies, not a figure.
struct Options {
    bool smoke = false;
    int runs = 1;
    std::vector<std::string> rest;  // the arguments after runs
};
Options ParseOptions(int argc, char** argv, int defaultRuns);

double LoadAverage();
double ProcessCpuSeconds();  // this process's threads and its waited-for children

// The one clock of the benchmarks (the Stopwatch's wall clock), for splitting a run into stages,
// and its durations in seconds and milliseconds.
using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
inline double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
// Seconds since `since` on Clock.
inline double SecondsSince(Clock::time_point since) {
    return Seconds(Clock::now() - since);
}

// Measures a stretch of code: Sample since construction (or Restart).
class Stopwatch {
public:
    Stopwatch() { Restart(); }
    void Restart();
    Sample Elapsed() const;

private:
    double wall0_ = 0, cpu0_ = 0;
};

// Median and best of samples taken by a benchmark itself (a child process, a stretch inside a
// callback, a log line's stamps). A negative CPU time is one not measured: printed as "-".
Figures Summarise(const std::vector<Sample>& samples);

// Runs fn `runs` times; `prepare`, when given, runs before each run outside the clock.
Figures Measure(int runs, const std::function<void()>& fn,
                const std::function<void()>& prepare = nullptr);

// Every thread of this process (and every thread it starts meanwhile) on one CPU while it lives:
// the one-thread figure of work that has no single-threaded path of its own. The work may still
// start threads; they take turns on that CPU.
class OneCpu {
public:
    OneCpu();
    ~OneCpu();
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

private:
    cpu_set_t original_;
};

// ---- Tables

// How the work of a row ran: on one thread, threaded, or threaded with every thread on one CPU.
enum class Threads { One, Many, OneCpu };

struct Entry {
    std::string name;
    Figures figures;
    Threads threads = Threads::One;
    std::string note;  // sizes, rates: printed after the figures
};

// One comparison: the project's row (threaded, with its one-thread figures beside it, or one
// thread only) and the peers' rows on the same input doing the same work, then the ratios.
class Table {
public:
    explicit Table(std::string title, double unitSeconds = 1e-3, std::string unit = "ms");

    // The project's shipped path; oneThread empty when it runs on one thread anyway.
    void Ours(const std::string& name, const Figures& shipped, const Figures& oneThread = {},
              const std::string& note = {}, bool oneThreadByPinning = false);
    void Peer(const std::string& name, const Figures& figures, Threads threads = Threads::One,
              const std::string& note = {});
    // A row of the project's that is part of the story but compared with no peer (a stage).
    void Row(const std::string& name, const Figures& figures, Threads threads = Threads::One,
             const std::string& note = {});
    void Print() const;

private:
    std::string title_;
    double unit_;
    std::string unitName_;
    Entry shipped_, oneThread_;
    bool haveOurs_ = false, pinned_ = false;
    std::vector<Entry> peers_, rows_;
};

// Prints "goal: <what>: <measured> (at most|at least <limit>) met|NOT MET" and returns whether it
// is met. Goals are figures to reach, not checks: they never fail the program.
bool GoalAtMost(const std::string& what, double measured, double limit, const std::string& unit);
bool GoalAtLeast(const std::string& what, double measured, double limit, const std::string& unit);

// ---- Child processes and outside checks

struct ChildResult {
    bool started = false;
    int exitCode = -1;   // -1 when it did not exit normally
    long peakKb = 0;     // its peak resident memory
    std::string output;  // standard output and error
};

// Runs argv (found on PATH) without a shell and waits for it; `output` collects what it prints.
ChildResult RunChild(const std::vector<std::string>& argv);

// The Khronos glTF-Validator (Tools/gltf/validate.mjs) on a .glb file: true when it reports no
// error; otherwise its report goes to *report.
bool ValidateGlbFile(const std::string& path, std::string* report);

// ---- The add-on's log

std::vector<std::string> ReadLines(const std::string& file);
// Seconds of the day of a log line's time stamp ("YYYY-MM-DDTHH:MM:SS.mmmZ ..."); -1 without one.
double LogStampSeconds(const std::string& line);
// The stamps of the lines from `from` on whose message (after "] ") starts with `prefix`.
std::vector<double> LogStamps(const std::vector<std::string>& lines, size_t from,
                              const std::string& prefix);

// ---- Verification after timing

// Records a failed check (printed at once); Finish() prints the verdict and returns the exit code.
void Verify(bool ok, const std::string& what);
int Finish();

std::string Mib(long long bytes);

}  // namespace bench
