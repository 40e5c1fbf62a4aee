// File service benchmarks.
//
// Without arguments (or with Google Benchmark flags): client-side cost of a
// folder listing per entry, parse + sort key + sort, for 1,000 to 100,000
// entries. With a mode word, one timed operation against a running
// zelvik-boxsim (used by bench/run-file-bench.sh):
//   download ADDRESS PORT LISTEN_PORT REMOTE_PATH LOCAL_FOLDER
//   upload   ADDRESS PORT LISTEN_PORT LOCAL_FILE REMOTE_PATH
//   list     ADDRESS PORT LISTEN_PORT REMOTE_FOLDER PAGE_LENGTH
// Each prints one line: "<mode> bytes=<n> seconds=<s> MB/s=<r> peak_rss_kib=<k>"
// (list: entries and microseconds per entry instead of bytes and MB/s).
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tq_client/codec/codec.h"
#include "tq_client/file_task/file_ops.h"
#include "tq_client/file_task/list_prefs.h"
#include "tq_client/file_task/sort_key.h"
#include "tq_client/file_task/sort_page.h"
#include "tq_client/file_task/stream_transfer.h"
#include "tq_client/session/session.h"

namespace {

// A listing answer of n entries: ASCII and Chinese names, a tenth folders.
std::string listingAnswer(int n)
{
    // Stems for every third name (i % 3 == 0), picked by i % 4; the other names start with
    // "File_". The number appended is (i * 7919) % n, so names arrive out of order and the sort
    // has real work; e.g. n = 1000, i = 1 gives "File_919.jpg".
    static const char* kChinese[] = {"\xe4\xb8\xad\xe6\x96\x87", "\xe6\x96\x87\xe4\xbb\xb6",
                                     "\xe7\x85\xa7\xe7\x89\x87", "\xe9\x9f\xb3\xe4\xb9\x90"};
    // Each json_object_object_add and json_object_array_add hands the child to its parent, so the
    // single json_object_put on root at the end frees the whole tree.
    json_object* list = json_object_new_array();
    for (int i = 0; i < n; ++i) {
        json_object* e = json_object_new_object();
        std::string name = (i % 3 == 0 ? std::string(kChinese[i % 4]) : std::string("File_")) +
                           std::to_string((i * 7919) % n) + (i % 10 == 0 ? "" : ".jpg");
        // Every tenth entry (i % 10 == 0) is a folder: size 0, isFolder 16 and no ".jpg" suffix.
        // Files get 1000 + (i * 37 % 100000) bytes, because % binds tighter than +; i = 3 gives
        // 1111.
        json_object_object_add(e, "size", json_object_new_int64(i % 10 == 0 ? 0 : 1000 + i * 37 % 100000));
        // The "data" values spread over ten million steps above 1600000000 through the prime
        // multiplier, so their order also differs from index order.
        json_object_object_add(e, "data", json_object_new_int(1600000000 + (i * 104729) % 10000000));
        json_object_object_add(e, "isFolder", json_object_new_int(i % 10 == 0 ? 16 : 0));
        json_object_object_add(e, "name", json_object_new_string(name.c_str()));
        json_object_object_add(e, "path", json_object_new_string(("/disk1/big/" + name).c_str()));
        json_object_object_add(e, "file_uuid", json_object_new_string(std::to_string(i).c_str()));
        json_object_object_add(e, "attr", json_object_new_boolean(0));
        json_object_array_add(list, e);
    }
    json_object* data = json_object_new_object();
    json_object_object_add(data, "count", json_object_new_int(n));
    json_object_object_add(data, "totalCount", json_object_new_int(n));
    json_object_object_add(data, "totalPage", json_object_new_int(1));
    json_object_object_add(data, "needSort", json_object_new_int(1));
    json_object_object_add(data, "filelist", list);
    // The header carries cmd 101, the same command parsed() sets on the client record, and error
    // 0.
    json_object* root = json_object_new_object();
    json_object_object_add(root, "data", data);
    json_object* header = json_object_new_object();
    json_object_object_add(header, "cmd", json_object_new_int(101));
    json_object_object_add(header, "session", json_object_new_string("s"));
    json_object_object_add(header, "seq", json_object_new_int(0));
    json_object_object_add(header, "error", json_object_new_int(0));
    json_object_object_add(root, "header", header);
    // The returned text belongs to root, so it is copied into a std::string before json_object_put
    // frees the tree; PLAIN output has no added whitespace.
    std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    json_object_put(root);
    return text;
}

// Feeds a ready answer to the client's listing parser as if it had been received for cmd 101, then
// moves the parsed list out of the record.
file_list parsed(const std::string& text)
{
    client_info c;
    c.cmd = 101;
    c.recv_buf = text;
    file_parse(c);
    return std::move(c.fileList);
}

void perEntry(benchmark::State& state)
{
    // kIsIterationInvariantRate multiplies by the entries per iteration and divides by time;
    // kInvert flips the rate, so the counter reads seconds per entry. E.g. 10,000 entries parsed
    // in 20 ms per iteration gives 2 µs per entry.
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ListingParse(benchmark::State& state)
{
    // The answer is built once outside the loop, so only parsing is timed; DoNotOptimize keeps the
    // parsed list from being optimized away.
    std::string text = listingAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed(text));
    perEntry(state);
}

void BM_ListingSortKeys(benchmark::State& state)
{
    // Parsed once; each iteration recomputes every key over the same list, so only key building is
    // timed.
    file_list l = parsed(listingAnswer(static_cast<int>(state.range(0))));
    for (auto _ : state)
        for (file_entry& e : l.entries)
            e.sortKey = filetask::SortKey(e.name);
    perEntry(state);
}

void BM_ListingSort(benchmark::State& state)
{
    // Keys are filled before the loop so only SortPage is timed, with the same preferences and
    // page 0 on each run.
    file_list l = parsed(listingAnswer(static_cast<int>(state.range(0))));
    for (file_entry& e : l.entries)
        e.sortKey = filetask::SortKey(e.name);
    for (auto _ : state)
        benchmark::DoNotOptimize(filetask::SortPage(l, filetask::SortPrefs{2, 1}, 0));
    perEntry(state);
}

// What a listing costs the client in all: parse, keys, sort.
void BM_ListingClientSide(benchmark::State& state)
{
    std::string text = listingAnswer(static_cast<int>(state.range(0)));
    // A fresh parse per iteration: the whole client-side path, which the three benchmarks above
    // time piece by piece.
    for (auto _ : state) {
        file_list l = parsed(text);
        for (file_entry& e : l.entries)
            e.sortKey = filetask::SortKey(e.name);
        benchmark::DoNotOptimize(filetask::SortPage(l, filetask::SortPrefs{2, 1}, 0));
    }
    perEntry(state);
}

BENCHMARK(BM_ListingParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingSortKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingSort)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingClientSide)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is in kibibytes and is the peak resident size of the whole process so far,
// not of one operation.
long peakRssKib()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Starts the client service on listenPort with discovery off, so the device is reached only at the
// given address, then logs in. Returns -1 if the service does not start, otherwise the login's
// result, 0 on success.
int connect(const char* address, int port, int listenPort, router_task& rt)
{
    rt.discoveryEnabled = false;
    rt.listenPort = listenPort;
    if (tqStartService(&rt) != 0)
        return -1;
    // dev{} zero-fills the record, so strncpy limited to size - 1 always leaves a terminating
    // zero.
    tq_device dev{};
    std::strncpy(dev.ip, address, sizeof dev.ip - 1);
    dev.loginPort = port;
    std::strncpy(dev.username, "admin", sizeof dev.username - 1);
    std::strncpy(dev.password, "admin", sizeof dev.password - 1);
    return tqConnectDevice(&dev);
}

int runMode(int argc, char** argv)
{
    // main calls this only when argv[1] exists and does not start with '-'; every mode needs six
    // arguments after the program name, hence argc < 7.
    std::string mode = argv[1];
    if (argc < 7) {
        std::fprintf(stderr, "usage: see the top of file_transfer_bench.cpp\n");
        return 2;
    }
    router_task rt;
    // The ports go through atoi, so a non-number becomes port 0.
    if (connect(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), rt) != 0) {
        std::fprintf(stderr, "cannot log in to %s:%s\n", argv[2], argv[3]);
        return 1;
    }
    // The clock starts after login, so only the transfer or listing is timed.
    auto t0 = std::chrono::steady_clock::now();
    int rc = -1;
    long long amount = 0;
    int handle = 0;
    if (mode == "download") {
        rc = tqFDownload(&rt, argv[5], &handle, argv[6]);
        // The file is looked for in LOCAL_FOLDER under its remote name: "/disk1/big/a.bin" with
        // folder "/tmp/dl" gives "/tmp/dl/a.bin". Without a '/', npos + 1 wraps to 0 and the whole
        // path is the name; if stat fails, amount stays 0.
        std::string name = std::string(argv[5]).substr(std::string(argv[5]).find_last_of('/') + 1);
        struct stat st {};
        if (::stat((std::string(argv[6]) + "/" + name).c_str(), &st) == 0)
            amount = st.st_size;
    } else if (mode == "upload") {
        rc = TQ_FileUpload(&rt, 1, nullptr, argv[5], argv[6]);
        struct stat st {};
        if (::stat(argv[5], &st) == 0)
            amount = st.st_size;
    } else if (mode == "list") {
        file_list l;
        // For a listing the amount is the number of entries received, with argv[6] as the page
        // length.
        rc = TQ_FileGetListByPage(-1, argv[5], std::atoi(argv[6]), 0, l);
        amount = static_cast<long long>(l.entries.size());
    }
    // The service threads are stopped after the clock is read, so shutdown is not counted.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tqStopServiceThreads();
    // On failure nothing reaches stdout, so the driving script finds no result line.
    if (rc != 0) {
        std::fprintf(stderr, "%s failed: %d\n", mode.c_str(), rc);
        return 1;
    }
    // amount ? amount : 1 keeps an empty listing from dividing by zero. MB/s uses decimal
    // megabytes: 50,000,000 bytes in 2 s prints 25.0.
    if (mode == "list")
        std::printf("list entries=%lld seconds=%.3f us_per_entry=%.2f mask=%u peak_rss_kib=%ld\n", amount, secs,
                    secs * 1e6 / static_cast<double>(amount ? amount : 1), tqFuncMask(), peakRssKib());
    else
        std::printf("%s bytes=%lld seconds=%.3f MB/s=%.1f peak_rss_kib=%ld\n", mode.c_str(), amount, secs,
                    static_cast<double>(amount) / secs / 1e6, peakRssKib());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A first argument not starting with '-' is a mode word; anything else, Google Benchmark flags
    // included, goes to the benchmark library.
    if (argc > 1 && argv[1][0] != '-')
        return runMode(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
