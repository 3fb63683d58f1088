// str_ex's record and fragment searches side by side with their baselines, in one run:
//  - CountStr over a 100 MiB file of LF lines, beside `wc -l` run as a process on the same file
//    and beside the same count done in-process (1 MiB reads, a memchr loop over each block);
//  - SearchOnFrag and SearchOnFragLast on a 1 MiB text that does not hold the fragment (every
//    byte is searched), beside memmem and beside a reverse search (memrchr for the fragment's
//    first byte, memcmp at each candidate);
//  - CountChars on a 1 MiB text, with the byte dense and sparse, beside a memchr loop.
// The file is made in a private temporary directory and removed after the run. File benchmarks
// report wall-clock time, since wc's work is done in a child process.
#include <dbferry/str_ex.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr std::size_t kFileSize = std::size_t{100} << 20;
constexpr std::size_t kTextSize = std::size_t{1} << 20;

std::string g_file;  // the 100 MiB file of LF lines

// Lines of lower-case words, 20 to 100 bytes each; with dots every few words when asked.
std::string make_lines(std::size_t size, unsigned seed, bool newlines, bool dots) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> letter('a', 'z'), word(2, 9), line(20, 100);
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        const std::size_t end = text.size() + line(random);
        while (text.size() < end) {
            for (int n = word(random); n > 0; --n)
                text += static_cast<char>(letter(random));
            text += dots && random() % 4 == 0 ? '.' : ' ';
        }
        text += newlines ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

// ---- Records -------------------------------------------------------------------------------

void BM_CountStr(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(CountStr(g_file.c_str(), "\n", 4096));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_wc_l_process(benchmark::State &state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>("wc"), const_cast<char *>("-l"), g_file.data(), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, "wc", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("wc cannot be started");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("wc failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// What wc -l does, in-process: read the file in 1 MiB blocks and count the LF bytes.
void BM_memchr_line_count(benchmark::State &state) {
    std::vector<char> block(std::size_t{1} << 20);
    for (auto _ : state) {
        const int fd = ::open(g_file.c_str(), O_RDONLY);
        std::size_t lines = 0;
        for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) {
            const char *p = block.data();
            const char *end = p + got;
            while ((p = static_cast<const char *>(std::memchr(p, '\n', end - p))) != nullptr) {
                ++lines;
                ++p;
            }
        }
        ::close(fd);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// ---- Fragment search -----------------------------------------------------------------------

const std::string &search_text() {
    static const std::string text = make_lines(kTextSize, 7, false, false);
    return text;
}

// Fragments that do not occur in the text (it has no digits), so every byte is searched.
const char *fragment_for(int64_t length) {
    return length == 3 ? "a1b" : "abcdefgh12345678";
}

void BM_SearchOnFrag(benchmark::State &state) {
    const char *fragment = fragment_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchOnFrag(search_text().c_str(), fragment));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}

void BM_memmem(benchmark::State &state) {
    const char *fragment = fragment_for(state.range(0));
    const std::string &text = search_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ::memmem(text.data(), text.size(), fragment, std::strlen(fragment)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}

void BM_SearchOnFragLast(benchmark::State &state) {
    const char *fragment = fragment_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchOnFragLast(search_text().c_str(), fragment));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}

// The last occurrence by scanning backwards for the fragment's first byte with memrchr and
// comparing the fragment at each candidate.
__attribute__((noinline)) const char *reverse_search(const std::string &text,
                                                     const char *fragment) {
    const std::size_t n = std::strlen(fragment);
    if (n > text.size())
        return nullptr;
    std::size_t span = text.size() - n + 1;  // candidates left: [0, span)
    while (span > 0) {
        const void *hit = ::memrchr(text.data(), fragment[0], span);
        if (hit == nullptr)
            return nullptr;
        const char *at = static_cast<const char *>(hit);
        if (std::memcmp(at, fragment, n) == 0)
            return at;
        span = static_cast<std::size_t>(at - text.data());
    }
    return nullptr;
}

void BM_reverse_search(benchmark::State &state) {
    const char *fragment = fragment_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(reverse_search(search_text(), fragment));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}

// ---- Byte counting -------------------------------------------------------------------------

// Dense: the point stands after about one word in four; sparse: one byte in 64 KiB.
const std::string &count_text(int64_t dense) {
    static const std::string dense_text = make_lines(kTextSize, 9, false, true);
    static const std::string sparse_text = [] {
        std::string text = make_lines(kTextSize, 9, false, false);
        for (std::size_t i = 0; i < text.size(); i += 64 * 1024)
            text[i] = '.';
        return text;
    }();
    return dense != 0 ? dense_text : sparse_text;
}

void BM_CountChars(benchmark::State &state) {
    const std::string &text = count_text(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CountChars(text.c_str(), '.'));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}

void BM_memchr_loop(benchmark::State &state) {
    const std::string &text = count_text(state.range(0));
    for (auto _ : state) {
        const char *p = text.data();
        const char *end = p + text.size();
        int count = 0;
        while ((p = static_cast<const char *>(std::memchr(p, '.', end - p))) != nullptr) {
            ++count;
            ++p;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}

BENCHMARK(BM_CountStr)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wc_l_process)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memchr_line_count)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOnFrag)->Arg(3)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memmem)->Arg(3)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnFragLast)->Arg(3)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reverse_search)->Arg(3)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountChars)->ArgName("dense")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memchr_loop)->ArgName("dense")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Owns the temporary directory of the record file and removes it with its contents.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = std::filesystem::temp_directory_path() / "str_ex_bench_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TemporaryDirectory directory;
    if (directory.path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    g_file = directory.path() + "/lines.txt";
    {
        const std::string lines = make_lines(kFileSize, 5, true, false);
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::fopen(g_file.c_str(), "wb"),
                                                             std::fclose);
        if (!out || std::fwrite(lines.data(), 1, lines.size(), out.get()) != lines.size()) {
            std::perror(g_file.c_str());
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
