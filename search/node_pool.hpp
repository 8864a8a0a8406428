// The nodes of one search tree, held in a pool that is allocated once and
// reused: a node's children sit side by side, so a node names them by the
// first index and a count, and a whole tree is dropped by clearing the pool.
//
// An expanded node below the root keeps its children folded: each one's
// move, action and prior, 12 bytes side by side, until a descent first goes
// through the node and unfolds them into nodes. Most leaves of a search are
// never descended through again (with a few dozen simulations nearly all
// sit one ply below the root), so most children never need the 40 bytes of
// statistics a node has; a batch of trees then writes a third of the memory
// per leaf. Folded children are nodes of the tree all the same: they count
// in its size and against its budget as made ones do.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "env/actions.hpp"
#include "search/prefetch.hpp"

namespace varnok {

inline constexpr int32_t kNoNode = -1;

enum class NodeState : int8_t {
  kNew,       // reached by no descent yet: its game has not been looked at
  kPending,   // sent for evaluation this round; its children are made when it is expanded
  kExpanded,  // has priors (or roll-out statistics) and children to descend into
  kFolded,    // expanded, its children still folded (first_child indexes the folded children)
  kTerminal,  // the game is over here; value holds its exact result
  kSolved,    // a UCT solver proved the result; value holds it
};

struct Node {
  // ---- statistics, from the side that moved into the node (the parent's side to move)
  double value_sum = 0;   // sum of the values backed up through the node
  int32_t visits = 0;     // completed simulations through the node
  int32_t in_flight = 0;  // descents of the current round through the node still waiting for a value

  // ---- what the evaluation said, set once
  // Floats, as a network gives them: a descent reads every sibling of the
  // nodes it passes, and most are never visited, so the smaller node is
  // less memory to write and to read back while descending.
  float prior = 0;  // probability of the move into the node, from the parent's priors
  float value = 0;  // the node's own value for its side to move: network, terminal (-1, 0, 1) or proved

  // ---- the shape of the tree
  int32_t first_child = kNoNode;
  int16_t child_count = 0;  // at most 218 legal moves in any chess position
  int16_t action = 0;       // the action (0..4671) that leads here from the parent
  NodeState state = NodeState::kNew;
  Move move = kNoMove;  // the move of that action, so a descent replays the path without listings
};
static_assert(kActionCount <= INT16_MAX, "actions are stored in 16 bits");
static_assert(sizeof(Node) == 40, "the move sits in what would be padding");

// A folded child: what its node is made from when it is unfolded.
struct FoldedChild {
  Move move = kNoMove;
  float prior = 0;
  int16_t action = 0;
};
static_assert(sizeof(FoldedChild) == 12);

class NodePool {
 public:
  // Nodes of a few hundred simulations (about 400 KB, in address space only
  // until used).
  static constexpr int kReservedNodes = 8192;

  // Room for the first nodes is reserved at once: a pool grown by doubling
  // from one node would fault in and copy its memory again at every step,
  // a cost that a new search paid on its first rounds.
  explicit NodePool(int budget) : budget_(budget) {
    nodes_.reserve(std::min(budget, kReservedNodes));
    folded_children_.reserve(std::min(budget, kReservedNodes));
  }

  // The nodes made (indices 0 to size() - 1).
  int size() const { return static_cast<int>(nodes_.size()); }
  // The nodes of the tree: those made and the folded children.
  int tree_size() const { return size() + folded_; }
  int budget() const { return budget_; }
  Node& operator[](int32_t index) {
    assert(index >= 0 && index < size());
    return nodes_[index];
  }
  const Node& operator[](int32_t index) const {
    assert(index >= 0 && index < size());
    return nodes_[index];
  }

  // Drops every node and starts a tree with one fresh root (index 0). The
  // memory stays for the next tree.
  void reset_to_root() {
    nodes_.clear();
    nodes_.emplace_back();
    reserved_ = 0;
    folded_ = 0;
    folded_children_.clear();
  }
  // Room for count more nodes, side by side: the index of the first, or
  // kNoNode when the budget would be passed. The root's own children always
  // have room (while the pool holds the root alone, they are what is asked
  // for): a search of any budget can then value and choose the moves of its
  // root, at the cost of at most 218 nodes past a budget below that.
  int32_t allocate(int count) {
    if (!reserve(count)) return kNoNode;
    return take_reserved(count);
  }
  // Allocation in two steps, for children that are known before they are
  // made: reserve holds room for count nodes within the budget (false when
  // there is none, by the same rule as allocate), and take_reserved later
  // makes count of the nodes held, side by side, in the order they were
  // reserved. release_reserved gives back whatever is still held.
  bool reserve(int count) {
    const int held = tree_size() + reserved_;
    if (held + count > budget_ && held > 1) return false;
    reserved_ += count;
    return true;
  }
  int32_t take_reserved(int count) {
    assert(count <= reserved_);
    reserved_ -= count;
    const int32_t first = size();
    nodes_.resize(nodes_.size() + count);
    return first;
  }
  void release_reserved() { reserved_ = 0; }
  int reserved() const { return reserved_; }

  // Keeps count of the nodes held by reserve as the folded children of
  // node, which becomes kFolded: the returned entries are theirs to write,
  // in child order.
  FoldedChild* fold(int32_t node, int count) {
    assert(count <= reserved_);
    reserved_ -= count;
    folded_ += count;
    const auto first = static_cast<int32_t>(folded_children_.size());
    folded_children_.resize(folded_children_.size() + count);
    nodes_[node].first_child = first;
    nodes_[node].child_count = static_cast<int16_t>(count);
    nodes_[node].state = NodeState::kFolded;
    return folded_children_.data() + first;
  }
  // The folded children of a kFolded node, in child order.
  std::span<const FoldedChild> folded_children_of(int32_t node) const {
    assert(nodes_[node].state == NodeState::kFolded);
    return {folded_children_.data() + nodes_[node].first_child, static_cast<size_t>(nodes_[node].child_count)};
  }
  // Makes the folded children of node into nodes, side by side, and node
  // kExpanded. Their room was held since they were reserved: never fails.
  void unfold(int32_t node) {
    assert(nodes_[node].state == NodeState::kFolded);
    const int count = nodes_[node].child_count;
    const FoldedChild* folded = folded_children_.data() + nodes_[node].first_child;
    const int32_t first = size();
    folded_ -= count;
    nodes_.resize(nodes_.size() + count);
    unfold_into(folded, count, nodes_.data() + first);
    nodes_[node].first_child = first;
    nodes_[node].state = NodeState::kExpanded;
  }
  // Asks the cache for the memory of the next count nodes to be allocated,
  // for writing. A tree takes a new stretch of its pool for every leaf it
  // expands, and a batch of trees runs so many such stretches side by side
  // that the processor's own prefetcher loses track of them: each node
  // written would wait for memory. Asked for a tree ahead, they are in the
  // cache by then. Memory past the vector's capacity is left alone.
  void prefetch_next(int count) const {
    const int end = std::min(size() + count, static_cast<int>(nodes_.capacity()));
    prefetch_bytes(nodes_.data() + size(), (end - size()) * sizeof(Node), PrefetchFor::kWriting);
  }
  // The same for the next count folded children.
  void prefetch_next_folded(int count) const {
    const auto used = static_cast<int>(folded_children_.size());
    const int end = std::min(used + count, static_cast<int>(folded_children_.capacity()));
    prefetch_bytes(folded_children_.data() + used, (end - used) * sizeof(FoldedChild), PrefetchFor::kWriting);
  }
  // Keeps the subtree under keep and frees every other node: the subtree is
  // copied breadth-first into the spare pool (keep becomes the root, index
  // 0), which then becomes the pool. Breadth-first order keeps each node's
  // children side by side. Costs one pass over the kept nodes; folded
  // children in the subtree are made into nodes on the way.
  void keep_subtree(int32_t keep) {
    spare_.clear();
    spare_.push_back(nodes_[keep]);
    for (size_t i = 0; i < spare_.size(); ++i) {
      const int32_t old_first = spare_[i].first_child;
      if (old_first == kNoNode) continue;
      const int count = spare_[i].child_count;
      spare_[i].first_child = static_cast<int32_t>(spare_.size());
      if (spare_[i].state == NodeState::kFolded) {
        spare_[i].state = NodeState::kExpanded;
        spare_.resize(spare_.size() + count);
        unfold_into(folded_children_.data() + old_first, count, spare_.data() + spare_.size() - count);
      } else {
        spare_.insert(spare_.end(), nodes_.begin() + old_first, nodes_.begin() + old_first + count);
      }
    }
    nodes_.swap(spare_);
    reserved_ = 0;
    folded_ = 0;
    folded_children_.clear();
  }

 private:
  // Gives count fresh nodes the moves, actions and priors of count folded children.
  static void unfold_into(const FoldedChild* folded, int count, Node* nodes) {
    for (int i = 0; i < count; ++i) {
      nodes[i].action = folded[i].action;
      nodes[i].move = folded[i].move;
      nodes[i].prior = folded[i].prior;
    }
  }

  int budget_;
  int reserved_ = 0;  // nodes held by reserve and not yet taken
  int folded_ = 0;    // folded children not yet unfolded
  std::vector<Node> nodes_;
  std::vector<Node> spare_;  // the other half of keep_subtree's copy, kept for its memory
  // The folded children of every kFolded node, each node's side by side
  // (those of nodes unfolded since stay, unread, until the tree is dropped).
  std::vector<FoldedChild> folded_children_;
};

}  // namespace varnok
