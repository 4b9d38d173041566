/*
 * Flattens a composition's nested patches into a list of rendering nodes, traces each input and
 * published output back to its real source, then sorts the nodes so that producers come first.
 * Sources carry collection indexes until the order is known; only then are they rewritten as
 * positions in the finished plan, from which the use marks are computed. Cycles surface in two
 * places, as a Macro port met again while a binding is followed and as a node met again during the
 * sort. Both throw, and the public entry turns the throw into an error text.
 */
#include "Platform/Composition/Plan/RenderPlan.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace Zelt::Platform {

namespace {

// Thrown from deep inside the recursion or the sort and caught in RenderPlan::build, so it does
// not reach callers.
struct CycleFailure {
    std::string message;
};

bool isMacro(const PatchSpec& patch) {
    return patch.className == "Macro";
}

std::string quote(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

// Good for one build: the collected lists are appended to, and the nodes are moved out at the end.
// The plan keeps pointers to the document's patches, so the document must outlive it and its patch
// vectors must not reallocate.
class RenderPlanBuilder {
public:
    explicit RenderPlanBuilder(const CompositionDocument& document) : mDocument(document) {}

    RenderPlan build() {
        // Must finish before any binding is resolved, because a binding may name a patch that
        // stands later in the document, and resolve looks it up in mIndex and mParent.
        collect(document().patches, nullptr);
        mNodes.resize(mPatches.size());
        for (size_t i = 0; i < mPatches.size(); ++i) {
            const PatchSpec& patch = *mPatches[i];
            mNodes[i].patch = &patch;
            for (size_t port = 0; port < patch.inputPorts.size(); ++port)
                mNodes[i].inputs.push_back(sourceOfInput(patch, port, mParent.at(&patch)));
        }
        std::vector<PlanSource> outputs;
        for (const auto& output : document().outputs)
            outputs.push_back(resolve(output.source, nullptr));

        order();

        RenderPlan plan;
        // Renumber node references by their place in the order.
        std::vector<size_t> position(mNodes.size());
        // With mOrder {2, 0, 1}, position becomes {1, 2, 0}: a source that named node 2 now names
        // place 0.
        for (size_t i = 0; i < mOrder.size(); ++i)
            position[mOrder[i]] = i;
        auto renumber = [&](PlanSource& source) {
            if (source.kind == PlanSource::Kind::NodeOutput) source.index = position[source.index];
        };
        for (size_t index : mOrder) {
            for (auto& source : mNodes[index].inputs)
                renumber(source);
            plan.mNodes.push_back(std::move(mNodes[index]));
        }
        for (auto& source : outputs)
            renumber(source);
        plan.mOutputs = std::move(outputs);
        // Needs the renumbered indexes, since it compares places in the order.
        markUse(plan);
        return plan;
    }

private:
    const CompositionDocument& document() const { return mDocument; }

    void collect(const std::vector<PatchSpec>& patches, const PatchSpec* macro) {
        for (const auto& patch : patches) {
            // Macros get a parent entry too, as following a Macro's input continues in the scope
            // around it; they get no index, as they don't render.
            mParent[&patch] = macro;
            if (isMacro(patch)) {
                collect(patch.children, &patch);
            } else {
                mIndex[&patch] = mPatches.size();
                mPatches.push_back(&patch);
            }
        }
    }

    // The value of input `port` of `patch`, whose scope is the body of `scope` (null: document).
    PlanSource sourceOfInput(const PatchSpec& patch, size_t port, const PatchSpec* scope) {
        for (const auto& binding : patch.bindings)
            if (binding.port == port) return resolve(binding.source, scope);
        PlanSource source;
        const CompositionPort& input = patch.inputPorts[port];
        // An unconnected image has no default to share and keeps Kind::None.
        if (input.type != CompositionValueType::Image) {
            source.kind = PlanSource::Kind::Literal;
            source.literal = input.defaultValue.share();
        }
        return source;
    }

    // Follows one binding to its origin, stepping into a Macro through its outputs and out through
    // its inputs. If B reads output 0 of Macro M, which passes on M's input x, and x is bound to
    // output 1 of A, the result is NodeOutput with A's index and port 1.
    PlanSource resolve(const InputBinding& binding, const PatchSpec* scope) {
        PlanSource source;
        switch (binding.kind) {
        case InputBinding::Kind::Literal:
            source.kind = PlanSource::Kind::Literal;
            source.literal = binding.literal.share();
            return source;
        case InputBinding::Kind::PublishedInput: {
            if (!scope) {
                size_t index = 0;
                document().findInput(binding.key, &index);
                source.kind = PlanSource::Kind::PublishedInput;
                source.index = index;
                return source;
            }
            size_t port = 0;
            scope->findInputPort(binding.key, &port);
            // Stays alive through the recursion on the next line; the Macro's own bindings are
            // read in the scope of its parent.
            Guard guard(*this, scope, false, port);
            return sourceOfInput(*scope, port, mParent.at(scope));
        }
        case InputBinding::Kind::Connection:
            break;
        }
        const auto& patches = scope ? scope->children : document().patches;
        const PatchSpec* patch = nullptr;
        for (const auto& candidate : patches)
            if (candidate.id == binding.key) patch = &candidate;
        size_t port = 0;
        patch->findOutputPort(binding.port, &port);
        if (isMacro(*patch)) {
            Guard guard(*this, patch, true, port);
            return resolve(patch->macroOutputs[port].source, patch);
        }
        source.kind = PlanSource::Kind::NodeOutput;
        // An index in collection order, which build() renumbers after sorting.
        source.index = mIndex.at(patch);
        source.port = port;
        return source;
    }

    // Marks a Macro port as being followed; meeting it again means the Macro feeds itself.
    class Guard {
    public:
        // The key holds direction and port, so a Macro whose output 0 feeds its own input 1 is
        // accepted as long as no port depends on itself. When this throws, the destructor doesn't
        // run, and the key stays with the outer Guard that inserted it.
        Guard(RenderPlanBuilder& builder, const PatchSpec* macro, bool output, size_t port)
            : mBuilder(builder), mKey(macro, output, port) {
            if (!mBuilder.mFollowing.insert(mKey).second)
                throw CycleFailure{"cycle through macro " + quote(macro->qualifiedId) + " (its " +
                                   (output ? "output " + quote(macro->outputPorts[port].key)
                                           : "input " + quote(macro->inputPorts[port].key)) +
                                   " depends on itself)"};
        }
        // Frees the port for the next reader; otherwise two patches sharing one Macro output would
        // look like a cycle.
        ~Guard() { mBuilder.mFollowing.erase(mKey); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        RenderPlanBuilder& mBuilder;
        std::tuple<const PatchSpec*, bool, size_t> mKey;
    };

    // Depth-first topological order, in document order where the graph leaves a choice. The walk
    // keeps its own stack, so a long chain of patches costs no call depth.
    void order() {
        // Active nodes are those on the stack; Done ones are already in mOrder.
        enum class Mark { None, Active, Done };
        std::vector<Mark> marks(mNodes.size(), Mark::None);
        struct Step {
            size_t node;
            size_t nextInput;
        };
        std::vector<Step> stack;
        for (size_t root = 0; root < mNodes.size(); ++root) {
            if (marks[root] != Mark::None) continue;
            marks[root] = Mark::Active;
            stack.push_back({root, 0});
            while (!stack.empty()) {
                // A reference into the stack, invalid once push_back below grows it, so nextInput
                // is advanced before that.
                Step& step = stack.back();
                const auto& inputs = mNodes[step.node].inputs;
                if (step.nextInput == inputs.size()) {
                    marks[step.node] = Mark::Done;
                    mOrder.push_back(step.node);
                    stack.pop_back();
                    continue;
                }
                const PlanSource& source = inputs[step.nextInput++];
                if (source.kind != PlanSource::Kind::NodeOutput) continue;
                const size_t next = source.index;
                if (marks[next] == Mark::Active) {
                    // Drops the nodes that merely lead to the cycle: with A, B, C on the stack and
                    // C reading B, the message reads "B" -> "C" -> "B".
                    auto start = std::find_if(stack.begin(), stack.end(),
                                              [&](const Step& s) { return s.node == next; });
                    std::string path;
                    for (auto it = start; it != stack.end(); ++it)
                        path += quote(mPatches[it->node]->qualifiedId) + " -> ";
                    throw CycleFailure{"cycle between patches " + path + quote(mPatches[next]->qualifiedId)};
                }
                if (marks[next] == Mark::None) {
                    marks[next] = Mark::Active;
                    stack.push_back({next, 0});
                }
            }
        }
    }

    static void markUse(RenderPlan& plan) {
        auto& nodes = plan.mNodes;
        const size_t end = nodes.size();
        for (const auto& source : plan.mOutputs) {
            if (source.kind != PlanSource::Kind::NodeOutput) continue;
            nodes[source.index].needed = true;
            nodes[source.index].lastUse = end;
        }
        // Walking backwards, a needed node makes what it reads needed.
        for (size_t i = end; i-- > 0;) {
            // Readers stand later in the order and were visited already, so the flag is final
            // here. What only unneeded nodes read stays unneeded.
            if (!nodes[i].needed) continue;
            for (const auto& source : nodes[i].inputs) {
                if (source.kind != PlanSource::Kind::NodeOutput) continue;
                auto& producer = nodes[source.index];
                producer.needed = true;
                // The maximum keeps the end mark of a node shown by a published output. In a plan
                // of four where needed nodes 1 and 2 read node 0, its lastUse is 2.
                producer.lastUse = std::max(producer.lastUse, i);
            }
        }
    }

    const CompositionDocument& mDocument;
    std::vector<const PatchSpec*> mPatches;
    std::map<const PatchSpec*, size_t> mIndex;
    // Null for patches at document level.
    std::map<const PatchSpec*, const PatchSpec*> mParent;
    std::vector<PlanNode> mNodes;
    std::vector<size_t> mOrder;
    // Ports on the path now being followed, not all those ever visited.
    std::set<std::tuple<const PatchSpec*, bool, size_t>> mFollowing;
};

std::optional<RenderPlan> RenderPlan::build(const CompositionDocument& document, std::string* error) {
    try {
        return RenderPlanBuilder(document).build();
    } catch (const CycleFailure& failure) {
        if (error) *error = document.path + ": " + failure.message;
    }
    return std::nullopt;
}

} // namespace Zelt::Platform
