// Benchmarks of the whole-tree operations of arbor on four shapes (a root with all other nodes
// as its children, two random trees, a chain) from 10 000 to 1 000 000 nodes, reported as time
// per node (the per_node counter); and the tree files against a baseline tree, a plain std::vector
// of nodes whose children are vectors of indexes, writing and reading the same file format.
#include <benchmark/benchmark.h>
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>

#include <unistd.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// wide: every node a child of the root. random: a random plane tree whose nodes are made in
// pre-order, as a tree file lists them (each node hangs under a node of the path to the node made
// before it, depth about the square root of the size). scattered: every node hangs under a
// uniformly chosen earlier node, so pre-order jumps all over the memory the nodes were made in.
// chain: every node the only child of the one before.
enum Shape : int { wide, random_tree, scattered, chain };

// Parent index of every node but the root, by shape; node i's parent is an earlier node.
std::vector<int> parents(Shape shape, int nodes) {
    std::vector<int> parent(static_cast<std::size_t>(nodes), -1);
    std::mt19937 rng(1997);
    std::vector<int> path{0};  // random: the root and the ancestors of the last node made
    for (int i = 1; i < nodes; ++i) {
        int p = 0;
        switch (shape) {
            case wide:
                break;
            case chain:
                p = i - 1;
                break;
            case scattered:
                p = static_cast<int>(rng() % static_cast<unsigned>(i));
                break;
            case random_tree:
                while (path.size() > 1 && rng() % 2 == 0) {
                    path.pop_back();
                }
                p = path.back();
                path.push_back(i);
                break;
        }
        parent[static_cast<std::size_t>(i)] = p;
    }
    return parent;
}

std::string text_of(int i) {
    return "node " + std::to_string(i);
}

// The arbor tree of a shape: children are appended in index order.
uint32_t build(Shape shape, int nodes) {
    const std::vector<int> parent = parents(shape, nodes);
    std::vector<uint32_t> handle(parent.size());
    for (std::size_t i = 0; i < parent.size(); ++i) {
        handle[i] = MakeRootElement(text_of(static_cast<int>(i)).c_str());
        if (handle[i] == 0 ||
            (i > 0 &&
             AddNewTreeToNodeEnd(handle[static_cast<std::size_t>(parent[i])], handle[i]) != 1)) {
            throw std::runtime_error("building the tree failed");
        }
    }
    return handle[0];
}

// ---- The baseline tree --------------------------------------------------------------------

struct BaseNode {
    std::string text;
    std::vector<std::uint32_t> children;
};
using BaseTree = std::vector<BaseNode>;  // node 0 is the root

BaseTree build_base(Shape shape, int nodes) {
    const std::vector<int> parent = parents(shape, nodes);
    BaseTree tree(parent.size());
    for (std::size_t i = 0; i < parent.size(); ++i) {
        tree[i].text = text_of(static_cast<int>(i));
        if (i > 0) {
            tree[static_cast<std::size_t>(parent[i])].children.push_back(
                static_cast<std::uint32_t>(i));
        }
    }
    return tree;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The tree file of a baseline tree: lines in pre-order, parent line number, tab, text, LF.
bool write_base(const BaseTree &tree, const char *path) {
    File file(std::fopen(path, "wb"));
    if (!file) {
        return false;
    }
    struct Frame {
        std::uint32_t node;
        int line;
        std::size_t next;
    };
    std::string out;
    int lines = 0;
    const auto emit = [&](std::uint32_t node, int parent_line) {
        char digits[16];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, parent_line).ptr);
        out += '\t';
        out += tree[node].text;
        out += '\n';
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), file.get());
            out.clear();
        }
        return lines++;
    };
    std::vector<Frame> stack{{0, emit(0, -1), 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == tree[top.node].children.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t child = tree[top.node].children[top.next++];
        const int line = emit(child, top.line);
        stack.push_back({child, line, 0});
    }
    std::fwrite(out.data(), 1, out.size(), file.get());
    return std::fclose(file.release()) == 0;
}

// Reads a tree file into a baseline tree: line i becomes node i, a child of its parent's line.
BaseTree read_base(const char *path) {
    File file(std::fopen(path, "rb"));
    BaseTree tree;
    if (!file) {
        return tree;
    }
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file.get())) >= 0) {
        std::string_view text(line, static_cast<std::size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        const std::size_t tab = text.find('\t');
        int parent = -1;
        std::from_chars(text.data(), text.data() + tab, parent);
        tree.push_back({std::string(text.substr(tab + 1)), {}});
        if (parent >= 0) {
            tree[static_cast<std::size_t>(parent)].children.push_back(
                static_cast<std::uint32_t>(tree.size() - 1));
        }
    }
    std::free(line);
    return tree;
}

// ---- Fixtures -----------------------------------------------------------------------------

std::string temp_path(const char *name) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/arbor_bench_XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir + "/" + name;
}

void per_node(benchmark::State &state, int nodes) {
    state.counters["per_node"] = benchmark::Counter(
        nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Shape shape_of(const benchmark::State &state) {
    return static_cast<Shape>(state.range(0));
}
int nodes_of(const benchmark::State &state) {
    return static_cast<int>(state.range(1));
}

struct Tree {
    uint32_t root;
    explicit Tree(uint32_t r) : root(r) {}
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() { DelTree(root); }
};

// ---- Benchmarks ---------------------------------------------------------------------------

void BM_TreeToList(benchmark::State &state) {
    const Tree tree(build(shape_of(state), nodes_of(state)));
    for (auto _ : state) {
        const uint32_t list = TreeToList(tree.root);
        benchmark::DoNotOptimize(list);
        state.PauseTiming();
        DELallStrP(list);
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
}

void BM_ListToTree(benchmark::State &state) {
    const uint32_t list = [&] {
        const Tree tree(build(shape_of(state), nodes_of(state)));
        return TreeToList(tree.root);
    }();
    for (auto _ : state) {
        const uint32_t root = ListToTree(list);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        DelTree(root);
        state.ResumeTiming();
    }
    DELallStrP(list);
    per_node(state, nodes_of(state));
}

void BM_CopyTree(benchmark::State &state) {
    const Tree tree(build(shape_of(state), nodes_of(state)));
    for (auto _ : state) {
        const uint32_t copy = CopyTree(tree.root, 0);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        DelTree(copy);
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
}

void BM_TreeToFile(benchmark::State &state) {
    const Tree tree(build(shape_of(state), nodes_of(state)));
    const std::string path = temp_path("arbor.tree");
    for (auto _ : state) {
        if (TreeToFile(tree.root, path.c_str()) != 1) {
            state.SkipWithError("TreeToFile failed");
            break;
        }
    }
    per_node(state, nodes_of(state));
}

void BM_BaselineTreeToFile(benchmark::State &state) {
    const BaseTree tree = build_base(shape_of(state), nodes_of(state));
    const std::string path = temp_path("baseline.tree");
    for (auto _ : state) {
        if (!write_base(tree, path.c_str())) {
            state.SkipWithError("writing the baseline tree failed");
            break;
        }
    }
    per_node(state, nodes_of(state));
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_FileToTree(benchmark::State &state) {
    const std::string path = temp_path("arbor_read.tree");
    {
        const Tree tree(build(shape_of(state), nodes_of(state)));
        const std::string base_path = temp_path("baseline_read.tree");
        if (TreeToFile(tree.root, path.c_str()) != 1 ||
            !write_base(build_base(shape_of(state), nodes_of(state)), base_path.c_str()) ||
            contents(path) != contents(base_path)) {
            state.SkipWithError("the two writers disagree on the file");
            return;
        }
    }
    for (auto _ : state) {
        const uint32_t root = FileToTree(path.c_str());
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        DelTree(root);
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
}

void BM_BaselineFileToTree(benchmark::State &state) {
    const std::string path = temp_path("baseline_read.tree");
    if (!write_base(build_base(shape_of(state), nodes_of(state)), path.c_str())) {
        state.SkipWithError("writing the baseline tree failed");
        return;
    }
    for (auto _ : state) {
        BaseTree tree = read_base(path.c_str());
        benchmark::DoNotOptimize(tree.data());
        state.PauseTiming();
        tree = BaseTree();
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
}

void BM_DelTree(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t root = build(shape_of(state), nodes_of(state));
        state.ResumeTiming();
        benchmark::DoNotOptimize(DelTree(root));
    }
    per_node(state, nodes_of(state));
}

// The whole tree taken out of a holder node.
void BM_DelTreeInNode(benchmark::State &state) {
    const Tree holder(MakeRootElement("holder"));
    for (auto _ : state) {
        state.PauseTiming();
        AddNewTreeToNodeEnd(holder.root, build(shape_of(state), nodes_of(state)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(DelTreeInNode(holder.root, 0));
    }
    per_node(state, nodes_of(state));
}

// Every child of a wide root taken out one by one from the front.
void BM_DelTreeInNodeEachChild(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        const Tree tree(build(wide, nodes_of(state)));
        state.ResumeTiming();
        for (int k = 1; k < nodes_of(state); ++k) {
            DelTreeInNode(tree.root, 0);
        }
    }
    per_node(state, nodes_of(state));
}

void BM_CompareTrees(benchmark::State &state) {
    const Tree first(build(shape_of(state), nodes_of(state)));
    const Tree second(build(shape_of(state), nodes_of(state)));
    for (auto _ : state) {
        if (CompareTrees(first.root, second.root, 0) != 0) {
            state.SkipWithError("equal trees compared unequal");
            break;
        }
    }
    per_node(state, nodes_of(state));
}

// The collecting walks: time per node, and for the walk that lists every address also per byte
// of the addresses it writes (their length grows with the depth).
void BM_WaysInTreeToList(benchmark::State &state) {
    const Tree tree(build(shape_of(state), nodes_of(state)));
    double bytes = 0;
    for (auto _ : state) {
        const uint32_t list = WaysInTreeToList(tree.root, 0);
        state.PauseTiming();
        bytes = 0;
        for (uint32_t r = list; r != 0; r = GetNextP(r)) {
            bytes += SizeOnPosStrP(r, 0);
        }
        DELallStrP(list);
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
    state.counters["per_byte"] = benchmark::Counter(
        bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SearchInTree(benchmark::State &state) {
    const Tree tree(build(shape_of(state), nodes_of(state)));
    const std::string last = text_of(nodes_of(state) - 1);
    for (auto _ : state) {
        const uint32_t list = SearchInTree(tree.root, last.c_str(), 0);
        if (list == 0) {
            state.SkipWithError("the last node was not found");
            break;
        }
        state.PauseTiming();
        DELallStrP(list);
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
}

void BM_SearchEndsInTree(benchmark::State &state) {
    const Tree tree(build(shape_of(state), nodes_of(state)));
    for (auto _ : state) {
        const uint32_t list = SearchEndsInTree(tree.root, 0);
        state.PauseTiming();
        DELallStrP(list);
        state.ResumeTiming();
    }
    per_node(state, nodes_of(state));
}

void shapes_and_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape", "nodes"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const int shape : {wide, random_tree, scattered, chain}) {
        for (const int nodes : {10'000, 100'000, 1'000'000}) {
            b->Args({shape, nodes});
        }
    }
}

// The shapes whose addresses are short enough to be listed all: not the chain, whose addresses
// add up to the square of its length.
void shallow_shapes_and_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape", "nodes"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const int shape : {wide, random_tree, scattered}) {
        for (const int nodes : {10'000, 100'000, 1'000'000}) {
            b->Args({shape, nodes});
        }
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"shape", "nodes"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const int nodes : {10'000, 100'000, 1'000'000}) {
        b->Args({wide, nodes});
    }
}

BENCHMARK(BM_TreeToList)->Apply(shapes_and_sizes);
BENCHMARK(BM_ListToTree)->Apply(shapes_and_sizes);
BENCHMARK(BM_CopyTree)->Apply(shapes_and_sizes);
BENCHMARK(BM_TreeToFile)->Apply(shapes_and_sizes);
BENCHMARK(BM_BaselineTreeToFile)->Apply(shapes_and_sizes);
BENCHMARK(BM_FileToTree)->Apply(shapes_and_sizes);
BENCHMARK(BM_BaselineFileToTree)->Apply(shapes_and_sizes);
BENCHMARK(BM_DelTree)->Apply(shapes_and_sizes);
BENCHMARK(BM_DelTreeInNode)->Apply(shapes_and_sizes);
BENCHMARK(BM_DelTreeInNodeEachChild)->Apply(sizes);
BENCHMARK(BM_CompareTrees)->Apply(shapes_and_sizes);
BENCHMARK(BM_WaysInTreeToList)->Apply(shallow_shapes_and_sizes);
BENCHMARK(BM_SearchInTree)->Apply(shapes_and_sizes);
BENCHMARK(BM_SearchEndsInTree)->Apply(shapes_and_sizes);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char *name :
         {"arbor.tree", "baseline.tree", "arbor_read.tree", "baseline_read.tree"}) {
        std::remove(temp_path(name).c_str());
    }
    rmdir(temp_path("").c_str());
    return 0;
}
