/*
 * Walks an escaped template tree and appends its output to a string. ExecuteTree builds an
 * Executor for the run; walkList and walk step through the nodes, evalPipe, evalCmd and evalArg
 * compute values, and print passes them through the node's escapers. Evaluation hands around
 * `const Value*` pointers that borrow from the data, a constant or a variable, or point at a
 * temporary supplied by the caller, so lifetimes decide where a copy is made. A null pointer means
 * failure, with the error already stored in err_. Scopes are marks on the shared vars_ stack,
 * which If, With, Range and Template nodes pop back to.
 */
#include "platform/template/exec.h"

#include <deque>
#include <optional>
#include <vector>

#include "platform/template/builtins.h"
#include "platform/template/context.h"
#include "platform/template/escapers.h"

namespace tmpl::internal {

namespace {

// Compared with depth_, which counts nested template calls below the starting tree: 1000 nested
// calls run and the next one fails, so endless recursion ends in an error.
constexpr int kMaxCallDepth = 1000;
// Gives "no value" a lasting address, which leaves a null pointer free to mean that evaluation
// failed.
const Value kEmptyValue;

// Break and Continue travel up through walkList until walkRange absorbs them; Error travels all
// the way to Run and requires err_ to be set.
enum class Flow : uint8_t { Ok, Break, Continue, Error };

// A variable either borrows (p set) or owns (p null, value in own). The name is a view, so its
// text must outlive the variable.
struct Var {
  std::string_view name;
  const Value* p = nullptr;  // borrowed value, or null for own
  Value own;
  const Value& get() const { return p ? *p : own; }
};

// Up to 8 argument temporaries live on the stack.
struct ArgBuf {
  Value local[8];
  std::vector<Value> heap;
  const Value* plocal[8];
  std::vector<const Value*> pheap;
  Value* temps;
  const Value** ptrs;
  explicit ArgBuf(size_t n) {
    if (n <= 8) {
      temps = local;
      ptrs = plocal;
    } else {
      heap.resize(n);
      pheap.resize(n);
      temps = heap.data();
      ptrs = pheap.data();
    }
  }
};

class Executor {
 public:
  explicit Executor(std::string& out) : out_(out) {}

  // Pushes `$` and leaves it there, so an Executor serves one run. Dereferencing err_ relies on
  // fail having been called before any Flow::Error was returned.
  errors::Status Run(const Tree* t, const Value& data) {
    vars_.push_back(Var{"$", &data, {}});
    cur_ = t;
    Flow f = walkList(&data, t->root);
    if (f == Flow::Error) return errors::Fail(std::move(*err_));
    return errors::Ok();
  }

 private:
  std::string& out_;
  // A deque because pushing and popping at the back leaves references to the other elements valid;
  // walkRange and the evaluators hold pointers to variables while nested scopes grow and shrink.
  std::deque<Var> vars_;
  const Tree* cur_ = nullptr;
  int depth_ = 0;
  // Index of the running template's `$`. Name searches stop here, which hides the caller's
  // variables although they share the same stack.
  size_t frameBase_ = 0;
  std::optional<errors::Error> err_;
  std::string scratch_[2];

  // ---- errors ----
  std::nullptr_t fail(uint32_t pos, uint32_t end, const std::string& msg) {
    // The first error wins; later failures met while unwinding can't replace it. Returning
    // nullptr_t lets evaluators write `return fail(...)` whatever pointer type they return.
    if (err_) return nullptr;
    auto [line, col] = LineCol(cur_->src, pos);
    std::string at;
    // Quotes at most 80 bytes of the source and turns newlines into spaces so the message stays on
    // one line. Positions are offsets into cur_->src, so cur_ must be the tree that holds the
    // failing node.
    if (end > pos && end <= cur_->src.size()) {
      at = std::string(cur_->src.substr(pos, std::min<size_t>(end - pos, 80)));
      for (char& c : at)
        if (c == '\n') c = ' ';
    }
    err_ = errors::New(errors::Sprintf("template: %s:%d:%d: executing \"%s\" at <%s>: %s",
                                       std::string(cur_->file), line, col,
                                       std::string(cur_->name), at, msg));
    return nullptr;
  }
  std::nullptr_t failCmd(const Cmd& c, const std::string& msg) { return fail(c.pos, c.end, msg); }

  // Recognises a pointer to a value owned by a variable. Such a value changes on assignment and
  // dies when its scope is popped, so callers copy it where they need it to stay put.
  bool isVarStorage(const Value* p) const {
    for (const Var& v : vars_)
      if (&v.own == p) return true;
    return false;
  }

  // Variables of the running template only: a called template starts with just $.
  const Value* lookupVar(std::string_view name) const {
    // Searches from the newest variable down, so an inner declaration shadows an outer one of the
    // same name. With 3 variables and frameBase_ 1, it tries index 2, then 1.
    for (size_t i = vars_.size(); i-- > frameBase_;)
      if (vars_[i].name == name) return &vars_[i].get();
    return nullptr;
  }

  // Picks the cheapest form that stays valid: a temporary is moved in, another variable's value is
  // copied since that variable may be reassigned, and anything else is borrowed and must outlive
  // v.
  void bind(Var& v, const Value* p, Value& tmp) {
    if (p == &tmp) {
      v.own = std::move(tmp);
      v.p = nullptr;
    } else if (isVarStorage(p)) {
      v.own = *p;
      v.p = nullptr;
    } else {
      v.p = p;
      v.own = Value();
    }
  }

  void pushVar(std::string_view name, const Value* p, Value& tmp) {
    vars_.push_back(Var{name, nullptr, {}});
    bind(vars_.back(), p, tmp);
  }

  // Rebinds the nearest variable of that name in the current frame and returns false if there is
  // none. The new value is taken into v before own is written, because p may point at that same
  // own, as in `$x = $x`.
  bool setVar(std::string_view name, const Value* p, Value& tmp) {
    for (size_t i = vars_.size(); i-- > frameBase_;) {
      Var* it = &vars_[i];
      if (it->name == name) {
        // Copy: the value may live in a scope that ends before this variable's.
        Value v = (p == &tmp) ? std::move(tmp) : *p;
        it->own = std::move(v);
        it->p = nullptr;
        return true;
      }
    }
    return false;
  }

  void popVars(size_t n) {
    while (vars_.size() > n) vars_.pop_back();
  }

  // ---- evaluation ----
  const Value* fields(const Value* v, const Slice<std::string_view>& fs, const Cmd& cmd) {
    for (std::string_view f : fs) {
      // An empty value ends the chain with the empty value instead of an error. With `.A.B`, an
      // empty A gives an empty result, while a string in A fails on field B.
      if (v->IsEmpty()) return &kEmptyValue;
      if (!v->AsMap())
        return failCmd(cmd, errors::Sprintf("can't evaluate field %s in type %s", std::string(f), v->TypeName()));
      v = &v->Get(f);
    }
    return v;
  }

  // Returns null on failure. The caller's tmp is filled only when the result needs storage, so
  // callers compare the returned pointer with &tmp to learn whether they own it.
  const Value* evalArg(const Value* dot, const Arg& a, const Cmd& cmd, Value& tmp) {
    switch (a.type) {
      case ArgType::Dot: return dot;
      case ArgType::Nil: return &kEmptyValue;
      case ArgType::Const: return a.value;
      case ArgType::Field: return fields(dot, a.fields, cmd);
      case ArgType::Variable: {
        const Value* v = lookupVar(a.name);
        if (!v) return failCmd(cmd, "undefined variable: " + std::string(a.name));
        return fields(v, a.fields, cmd);
      }
      case ArgType::Pipe: {
        const Value* v = evalPipe(dot, *a.pipe, tmp, false);
        if (!v) return nullptr;
        if (v->IsEmpty() || a.fields.empty()) return v;
        // Fields of a temporary: keep the result alive in tmp.
        const Value* r = fields(v, a.fields, cmd);
        if (!r) return nullptr;
        if (v == &tmp) {
          // Here r may point inside tmp. Moving straight from it would overwrite the container
          // that still holds the value, so it is copied out first.
          Value copy = *r;
          tmp = std::move(copy);
          return &tmp;
        }
        return r;
      }
      case ArgType::Ident: {
        // The niladic flag makes the function run without arguments; otherwise the remaining
        // arguments of the surrounding command would be counted as its own.
        const Value* v = call(dot, a, cmd, 1, nullptr, tmp, true);
        if (!v || a.fields.empty()) return v;
        const Value* r = fields(v, a.fields, cmd);
        if (r && v == &tmp && r != v) {
          Value copy = *r;
          tmp = std::move(copy);
          return &tmp;
        }
        return r;
      }
    }
    return nullptr;
  }

  // Calls the function named by cmd.args[0] (or arg `fn` when used as an argument) with
  // cmd.args[first...] and final.
  const Value* call(const Value* dot, const Arg& fn, const Cmd& cmd, size_t first, const Value* final,
                    Value& result, bool niladic) {
    // The piped-in value, if there is one, counts as the last argument: two written arguments plus
    // final make n = 3.
    size_t nargs = niladic ? 0 : cmd.args.size() - first;
    size_t n = nargs + (final ? 1 : 0);
    std::string name(fn.name);
    // These two are handled before arguments are collected, since they must stop evaluating at the
    // deciding one.
    if (!fn.func && (fn.builtin == Builtin::And || fn.builtin == Builtin::Or)) {
      if (n < 1) return failCmd(cmd, errors::Sprintf("wrong number of args for %s: want at least 1 got 0", name));
      bool isAnd = fn.builtin == Builtin::And;
      for (size_t i = 0; i < n; ++i) {
        const Value* v;
        Value t;
        if (i < nargs) {
          v = evalArg(dot, cmd.args[first + i], cmd, t);
          if (!v) return nullptr;
        } else {
          v = final;
        }
        // `and` stops at the first false argument, `or` at the first true one, and the last
        // argument is returned whatever its truth. For `and 1 0 5`, 1 goes on, 0 is returned and 5
        // is never evaluated.
        if (v->Truth() != isAnd || i + 1 == n) {
          if (v == &t) {
            result = std::move(t);
            return &result;
          }
          return v;
        }
      }
      return &kEmptyValue;
    }
    ArgBuf buf(n);
    for (size_t i = 0; i < nargs; ++i) {
      buf.ptrs[i] = evalArg(dot, cmd.args[first + i], cmd, buf.temps[i]);
      if (!buf.ptrs[i]) return nullptr;
    }
    if (final) buf.ptrs[nargs] = final;
    std::span<const Value* const> args(buf.ptrs, n);
    if (fn.func) {
      // A Func takes a contiguous span of Values, so the pointers are gathered into a vector: own
      // temporaries are moved, while borrowed values and final are copied.
      std::vector<Value> vals;
      vals.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        if (i < nargs && buf.ptrs[i] == &buf.temps[i]) vals.push_back(std::move(buf.temps[i]));
        else vals.push_back(*buf.ptrs[i]);
      }
      return invoke(*fn.func, vals, name, cmd, result);
    }
    if (fn.builtin == Builtin::Call) {
      if (n < 1) return failCmd(cmd, "wrong number of args for call: want at least 1 got 0");
      auto* f = std::get_if<std::shared_ptr<const Func>>(&args[0]->storage());
      if (!f || !*f) return failCmd(cmd, errors::Sprintf("error calling call: non-function of type %s", args[0]->TypeName()));
      std::vector<Value> vals;
      // Starts at 1 because args[0] is the function being called.
      for (size_t i = 1; i < n; ++i) vals.push_back(*args[i]);
      return invoke(**f, vals, "call", cmd, result);
    }
    auto r = CallBuiltin(fn.builtin, args, result);
    if (!r) return failCmd(cmd, "error calling " + name + ": " + r.error().message());
    // Results point into stable data, at `result`, or into an argument. Arguments that are
    // temporaries die with buf (or with the caller's pipeline slot), so keep a copy.
    const Value* v = *r;
    if (v == &result || v == final) return v;
    // A result inside final would die with the pipeline slot that holds it, so a piped value
    // forces the copy below just as a temporary argument does. With neither, the pointer is
    // returned without copying.
    bool temps = final != nullptr;
    for (size_t i = 0; i < nargs; ++i) {
      if (v == &buf.temps[i]) {
        result = std::move(buf.temps[i]);
        return &result;
      }
      if (buf.ptrs[i] == &buf.temps[i]) temps = true;
    }
    if (temps) {
      Value copy = *v;
      result = std::move(copy);
      return &result;
    }
    return v;
  }

  // Turns both an error result and a thrown std::exception into a template error at cmd, so
  // neither escapes the walk as an exception. On success the value is moved into result.
  const Value* invoke(const Func& f, const std::vector<Value>& vals, const std::string& name, const Cmd& cmd,
                      Value& result) {
    errors::Result<Value> r = [&]() -> errors::Result<Value> {
      try {
        return f(std::span<const Value>(vals));
      } catch (const std::exception& e) {
        return errors::Fail(e.what());
      }
    }();
    if (!r) return failCmd(cmd, "error calling " + name + ": " + r.error().message());
    result = std::move(*r);
    return &result;
  }

  // Only a plain identifier can take arguments or a piped value. The other command forms reject
  // both and then evaluate their first word as an argument.
  const Value* evalCmd(const Value* dot, const Cmd& cmd, const Value* final, Value& tmp) {
    const Arg& a0 = cmd.args[0];
    switch (a0.type) {
      case ArgType::Ident:
        if (!a0.fields.empty()) {
          if (cmd.args.size() > 1 || final) return failCmd(cmd, std::string(a0.fields.back()) + " is not a method but has arguments");
          return evalArg(dot, a0, cmd, tmp);
        }
        return call(dot, a0, cmd, 1, final, tmp, false);
      case ArgType::Field: case ArgType::Variable: case ArgType::Pipe: {
        if (cmd.args.size() > 1 || final) {
          std::string what = a0.type == ArgType::Variable ? std::string(a0.name) : "field";
          if (!a0.fields.empty()) what = std::string(a0.fields.back());
          return failCmd(cmd, what + " is not a method but has arguments");
        }
        return evalArg(dot, a0, cmd, tmp);
      }
      case ArgType::Nil: return failCmd(cmd, "nil is not a command");
      default:
        if (cmd.args.size() > 1 || final) return failCmd(cmd, "can't give argument to non-function");
        return evalArg(dot, a0, cmd, tmp);
    }
  }

  // Evaluates a pipeline; the result points into the data, a constant, a variable, or tmp.
  // With skipLast the last command is not run. (GCC cannot see that a result in one of the
  // local slots is always moved to tmp before returning.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wreturn-local-addr"
#endif
  const Value* evalPipe(const Value* dot, const Pipe& p, Value& tmp, bool skipLast) {
    // Commands alternate between two slots, so each can read the previous result while writing its
    // own. Three commands use t[0], t[1] and t[0] again.
    Value t[2];
    const Value* v = nullptr;
    uint32_t ncmd = p.cmds.size() - (skipLast ? 1 : 0);
    for (uint32_t i = 0; i < ncmd; ++i) {
      Value& slot = t[i & 1];
      const Value* r = evalCmd(dot, p.cmds[i], v, slot);
      if (!r) return nullptr;
      if (v == &t[(i & 1) ^ 1]) {
        // The previous temporary is no longer needed unless r points into it.
        if (r == v) {
          slot = std::move(t[(i & 1) ^ 1]);
          r = &slot;
        }
      }
      v = r;
    }
    if (!v) return &kEmptyValue;
    // Both slots die on return, so a result held in one is moved to the caller's tmp. A pointer to
    // anything else goes back unchanged.
    int which = v == &t[0] ? 0 : v == &t[1] ? 1 : -1;
    if (which < 0) return v;  // stable: data, a constant or a variable
    tmp = std::move(t[which]);
    return &tmp;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // ---- output ----
  void print(const Value* dot, const Node* n) {
    const Pipe& p = *n->pipe;
    Value tmp;
    std::string dropped;
    const Value* v;
    ContentType ct = ContentType::Plain;
    std::string_view text;
    std::string formatted;
    if (n->dropLast) {
      // html / urlquery at the end runs as an escaper over its arguments' text.
      const Cmd& last = p.cmds.back();
      // The last command is not called. Its arguments, followed by the result of the commands
      // before it, are formatted as text for the escaper chain.
      const Value* prev = nullptr;
      if (p.cmds.size() > 1) {
        prev = evalPipe(dot, p, tmp, true);
        if (!prev) return;
      }
      size_t nargs = last.args.size() - 1;
      ArgBuf buf(nargs + 1);
      for (size_t i = 0; i < nargs; ++i) {
        buf.ptrs[i] = evalArg(dot, last.args[1 + i], last, buf.temps[i]);
        if (!buf.ptrs[i]) return;
      }
      size_t n2 = nargs;
      if (prev) buf.ptrs[n2++] = prev;
      EvalArgs(std::span<const Value* const>(buf.ptrs, n2), formatted);
      text = formatted;
      v = nullptr;
    } else {
      v = evalPipe(dot, p, tmp, false);
      if (!v) return;
      if (n->nesc == 0) {
        v->AppendTo(out_);
        return;
      }
      if (n->esc[0] == Esc::JsVal) {
        if (n->nesc == 1) {
          JsValEscape(*v, out_);
          return;
        }
        JsValEscape(*v, formatted);
        text = formatted;
      } else {
        const auto& st = v->storage();
        // The case numbers are positions in the Value variant. They must match the types named in
        // std::get, which throws on a mismatch, so reordering the alternatives means changing them
        // too.
        switch (st.index()) {
          case 4: text = std::get<std::string>(st); break;
          case 5: text = std::get<HTML>(st).text; ct = ContentType::HTML; break;
          case 6: text = std::get<JS>(st).text; ct = ContentType::JS; break;
          case 7: text = std::get<URL>(st).text; ct = ContentType::URL; break;
          default: v->AppendTo(formatted); text = formatted;
        }
      }
    }
    // JsVal in first place has already been applied to the whole value above, so the chain resumes
    // at the second escaper.
    uint8_t start = (v && n->esc[0] == Esc::JsVal) ? 1 : 0;
    for (uint8_t i = start; i < n->nesc; ++i) {
      bool lastEsc = i + 1 == n->nesc;
      // Input and output never share a buffer. With three escapers, the first writes scratch_[0],
      // the second reads it and writes scratch_[1], and the third reads that and appends to out_.
      std::string& dst = lastEsc ? out_ : scratch_[i & 1];
      if (!lastEsc) dst.clear();
      ApplyEscaper(n->esc[i], text, ct, dst);
      if (!lastEsc) {
        text = dst;
        // The content type describes the original value only; once escaped, the text is passed on
        // as plain.
        ct = ContentType::Plain;
      }
    }
  }

  // ---- walking ----
  Flow walkList(const Value* dot, const NodeList& l) {
    for (const Node* n : l) {
      Flow f = walk(dot, n);
      if (f != Flow::Ok) return f;
    }
    return Flow::Ok;
  }

  Flow walk(const Value* dot, const Node* n) {
    switch (n->type) {
      case NodeType::Text:
        out_.append(n->textEdited ? n->escText : n->text);
        return Flow::Ok;
      case NodeType::Action: {
        const Pipe& p = *n->pipe;
        if (!p.decls.empty()) {
          Value tmp;
          const Value* v = evalPipe(dot, p, tmp, false);
          if (!v) return Flow::Error;
          if (p.isAssign) {
            if (!setVar(p.decls[0], v, tmp)) {
              fail(n->pos, n->end, "undefined variable: " + std::string(p.decls[0]));
              return Flow::Error;
            }
          } else {
            // The variable outlives this action and stays until the enclosing If, With, Range or
            // Template node pops its mark.
            pushVar(p.decls[0], v, tmp);
          }
          return Flow::Ok;
        }
        print(dot, n);
        return err_ ? Flow::Error : Flow::Ok;
      }
      case NodeType::If: case NodeType::With: {
        size_t mark = vars_.size();
        Value tmp;
        const Value* v = evalPipe(dot, *n->pipe, tmp, false);
        if (!v) return Flow::Error;
        const Pipe& p = *n->pipe;
        if (!p.decls.empty()) {
          if (p.isAssign) setVar(p.decls[0], v, tmp);
          else pushVar(p.decls[0], v, tmp);
          v = &vars_.back().get();
          if (p.isAssign) v = lookupVar(p.decls[0]);
        } else if (n->type == NodeType::With && isVarStorage(v)) {
          // The body may assign to the variable that dot came from, so dot gets its own copy.
          // Since tmp is declared outside the walk of the body, it lives long enough.
          tmp = *v;
          v = &tmp;
        }
        Flow f;
        if (v->Truth()) f = walkList(n->type == NodeType::With ? v : dot, n->list);
        else f = walkList(dot, n->elseList);
        popVars(mark);
        return f;
      }
      case NodeType::Range: return walkRange(dot, n);
      case NodeType::Template: return walkTemplate(dot, n);
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
    }
    return Flow::Ok;
  }

  Flow walkRange(const Value* dot, const Node* n) {
    size_t mark = vars_.size();
    const Pipe& p = *n->pipe;
    Value tmp;
    const Value* v = evalPipe(dot, p, tmp, false);
    if (!v) return Flow::Error;
    // The body may assign to the variable being ranged over, which would destroy the list or map
    // during iteration, so the loop works on a copy.
    if (isVarStorage(v)) {
      Value copy = *v;
      tmp = std::move(copy);
      v = &tmp;
    }
    size_t ndecl = p.decls.size();
    Var* keyVar = nullptr;
    Var* elemVar = nullptr;
    if (!p.isAssign) {
      for (size_t i = 0; i < ndecl; ++i) vars_.push_back(Var{p.decls[i], &kEmptyValue, {}});
      if (ndecl == 1) elemVar = &vars_.back();
      if (ndecl == 2) {
        keyVar = &vars_[vars_.size() - 2];
        elemVar = &vars_.back();
      }
    }
    // Taken after the loop variables are pushed: popping to inner between iterations drops what
    // the body declared but keeps them, so keyVar and elemVar stay valid.
    size_t inner = vars_.size();
    auto setLoopVars = [&](const Value& key, const Value* elem) {
      if (p.isAssign) {
        Value k = key, e = *elem;
        if (ndecl == 1) setVar(p.decls[0], &e, e);
        if (ndecl == 2) {
          setVar(p.decls[0], &k, k);
          setVar(p.decls[1], &e, e);
        }
        return;
      }
      if (keyVar) {
        // The key is a temporary built for this iteration and must be owned, while the element
        // lives in the container and can be borrowed.
        keyVar->own = key;
        keyVar->p = nullptr;
      }
      if (elemVar) elemVar->p = elem;
    };
    Flow result = Flow::Ok;
    bool any = false;
    if (const List* l = v->AsList()) {
      for (size_t i = 0; i < l->size(); ++i) {
        any = true;
        setLoopVars(Value(static_cast<int64_t>(i)), &(*l)[i]);
        Flow f = walkList(&(*l)[i], n->list);
        popVars(inner);
        if (f == Flow::Error) {
          result = f;
          break;
        }
        if (f == Flow::Break) break;
      }
    } else if (const Map* m = v->AsMap()) {
      for (const auto& [k, e] : *m) {
        any = true;
        setLoopVars(Value(k), &e);
        Flow f = walkList(&e, n->list);
        popVars(inner);
        if (f == Flow::Error) {
          result = f;
          break;
        }
        if (f == Flow::Break) break;
      }
    } else if (!v->IsEmpty()) {
      fail(n->pos, n->end, errors::Sprintf("range can't iterate over %s", v->String()));
      popVars(mark);
      return Flow::Error;
    }
    // The else list runs only when nothing was iterated; a break on the first element still counts
    // as iterated. A Break or Continue raised in the else list is returned and so acts on an
    // enclosing loop.
    if (result == Flow::Ok && !any) result = walkList(dot, n->elseList);
    popVars(mark);
    return result;
  }

  Flow walkTemplate(const Value* dot, const Node* n) {
    const Tree* t = n->callee;
    if (!t) {
      fail(n->pos, n->end, errors::Sprintf("template \"%s\" was not escaped", std::string(n->name)));
      return Flow::Error;
    }
    Value tmp;
    const Value* v = &kEmptyValue;
    if (n->pipe) {
      v = evalPipe(dot, *n->pipe, tmp, false);
      if (!v) return Flow::Error;
      if (isVarStorage(v)) {
        Value copy = *v;
        tmp = std::move(copy);
        v = &tmp;
      }
    }
    if (depth_ >= kMaxCallDepth) {
      fail(n->pos, n->end, errors::Sprintf("exceeded maximum template depth (%d)", kMaxCallDepth));
      return Flow::Error;
    }
    ++depth_;
    size_t mark = vars_.size();
    // The callee starts a new frame whose first entry is `$`, bound to the passed value, or to the
    // empty value without a pipeline. Setting frameBase_ to that index hides the caller's
    // variables.
    vars_.push_back(Var{"$", v, {}});
    const Tree* saved = cur_;
    size_t savedBase = frameBase_;
    cur_ = t;
    frameBase_ = mark;
    Flow f = walkList(v, t->root);
    // Restored after a failure too; the error text was built while cur_ still named the callee, so
    // it reports the callee's file and position.
    cur_ = saved;
    frameBase_ = savedBase;
    popVars(mark);
    --depth_;
    // Break and Continue end at the template boundary, so a called template can't stop a loop in
    // its caller.
    return f == Flow::Error ? f : Flow::Ok;
  }
};

}  // namespace

// Output is appended as the walk proceeds, so after an error out keeps the text written before the
// failure.
errors::Status ExecuteTree(const Tree* t, const Value& data, std::string& out) {
  Executor e(out);
  return e.Run(t, data);
}

}  // namespace tmpl::internal
