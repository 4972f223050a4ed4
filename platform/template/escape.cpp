/*
 * Walks a parsed template from a starting parsing context, decides from the context at each action
 * which escapers its output needs, and stores them on the nodes. The context is threaded through
 * lists, branches, loops and template calls; each step takes the context before a node and returns
 * the one after it. A template called in a context whose mangled name differs from its own is
 * copied and escaped under that mangled name, and the resulting end context is kept in the shared
 * EscapeState. Changes to nodes, outputs and trees go through a journal first, so a trial pass or
 * a failed run can be undone. An error travels as a context in State::Error and surfaces in Run.
 */
#include "platform/template/escape.h"

#include <cstring>
#include <vector>

namespace tmpl::internal {

namespace {

// Bounds the native recursion through escapeTree, since a chain of templates calling one another
// nests one C++ call chain per level.
constexpr int kMaxDepth = 2000;

// One journal entry, holding the value from before a change. The kind decides which fields count:
// Action uses node, nesc, esc and dropLast; Text uses node, text and edited; Callee uses node and
// callee; Output uses key, had and old; Called and TreeAdd use key alone.
struct Undo {
  enum Kind : uint8_t { Action, Text, Callee, Output, Called, TreeAdd } kind;
  Node* node = nullptr;
  uint8_t nesc = 0;
  Esc esc[5] = {};
  bool dropLast = false;
  std::string_view text;
  bool edited = false;
  const Tree* callee = nullptr;
  std::string key;
  bool had = false;
  Context old;
};

// The contexts in which a loop body is left early, with the nodes that left it. Contexts and nodes
// are parallel vectors and must be pushed together, because joinRange pairs them by index to
// report an error at the right break or continue.
struct RangeCtx {
  std::vector<Context> breaks, continues;
  std::vector<Node*> breakNodes, continueNodes;
};

class Escaper {
 public:
  explicit Escaper(EscapeState& st) : st_(st) {}

  errors::Status Run(std::string_view name) {
    // The walk starts in the default context, which is plain HTML text, and has no calling node,
    // so a missing template is reported without a position.
    Context c = escapeTree(Context{}, nullptr, name).first;
    std::string err;
    if (c.err != 0) {
      err = errs_[c.err - 1];
    } else if (c.state != State::Text) {
      err = errors::Sprintf("template: %s: ends in a non-text context: %s", std::string(name),
                            ContextString(c));
    }
    if (!err.empty()) {
      // Undoing the whole journal puts nodes, trees and outputs back as they were before this run,
      // so a failure leaves nothing half escaped. On success the edits simply stay.
      rollback(0);
      return errors::Fail(err);
    }
    return errors::Ok();
  }

 private:
  EscapeState& st_;
  std::vector<Undo> journal_;
  std::vector<std::string> errs_;
  std::vector<RangeCtx*> ranges_;
  const Tree* cur_ = nullptr;
  int depth_ = 0;

  // ---- errors ----
  Context fail(uint32_t pos, std::string msg, bool withPos = true) {
    // pos is resolved against the source of cur_, so this must be called while cur_ is still the
    // tree that pos belongs to. withPos is false where no source position applies.
    if (cur_ && withPos) {
      auto [line, col] = LineCol(cur_->src, pos);
      errs_.push_back(errors::Sprintf("template: %s:%d:%d: %s", std::string(cur_->file), line, col, msg));
    } else if (cur_) {
      errs_.push_back(errors::Sprintf("template: %s: %s", std::string(cur_->name), msg));
    } else {
      errs_.push_back("template: " + msg);
    }
    Context c;
    c.state = State::Error;
    // The index is taken after the push and so is 1-based, which leaves 0 to mean no error; Run
    // subtracts one to find the message.
    c.err = static_cast<uint32_t>(errs_.size());
    return c;
  }

  std::string nodeText(const Node* n) const {
    if (!cur_ || n->end <= n->pos || n->end > cur_->src.size()) return "{{...}}";
    return std::string(cur_->src.substr(n->pos, n->end - n->pos));
  }

  // ---- journal ----
  void rollback(size_t mark) {
    // Entries are undone newest first, so a value changed twice ends up as it was before the first
    // change.
    while (journal_.size() > mark) {
      Undo& u = journal_.back();
      switch (u.kind) {
        case Undo::Action:
          u.node->nesc = u.nesc;
          std::memcpy(u.node->esc, u.esc, sizeof u.esc);
          u.node->dropLast = u.dropLast;
          break;
        case Undo::Text:
          u.node->escText = u.text;
          u.node->textEdited = u.edited;
          break;
        case Undo::Callee: u.node->callee = u.callee; break;
        case Undo::Output:
          if (u.had) st_.output[u.key] = u.old;
          else st_.output.erase(u.key);
          break;
        // A call record changes nothing outside the journal, so dropping the entry is enough.
        case Undo::Called: break;
        // This removes the name from the map; the tree's memory stays in the arena.
        case Undo::TreeAdd: st_.trees->erase(u.key); break;
      }
      journal_.pop_back();
    }
  }

  // Tells whether a call to the template was journaled at or after mark. escapeTemplateBody uses
  // it to learn whether a body reached itself again, directly or through other templates.
  bool calledSince(size_t mark, std::string_view name) const {
    for (size_t i = mark; i < journal_.size(); ++i)
      if (journal_[i].kind == Undo::Called && journal_[i].key == name) return true;
    return false;
  }

  void setOutput(const std::string& key, Context c) {
    Undo u{Undo::Output};
    u.key = key;
    auto it = st_.output.find(key);
    if (it != st_.output.end()) {
      u.had = true;
      u.old = it->second;
      it->second = c;
    } else {
      st_.output.emplace(key, c);
    }
    journal_.push_back(std::move(u));
  }

  void editAction(Node* n, const std::vector<Esc>& escs, bool dropLast) {
    Undo u{Undo::Action};
    u.node = n;
    u.nesc = n->nesc;
    std::memcpy(u.esc, n->esc, sizeof u.esc);
    u.dropLast = n->dropLast;
    journal_.push_back(u);
    // esc has room for five entries. escapeAction produces at most three, such as a URL filter, a
    // normalizer and an attribute escaper.
    n->nesc = static_cast<uint8_t>(std::min<size_t>(escs.size(), 5));
    for (size_t i = 0; i < n->nesc; ++i) n->esc[i] = escs[i];
    n->dropLast = dropLast;
  }

  void editText(Node* n, std::string_view text) {
    Undo u{Undo::Text};
    u.node = n;
    u.text = n->escText;
    u.edited = n->textEdited;
    journal_.push_back(u);
    // The text is copied because the caller's buffer is a local string, while the node keeps a
    // view of it.
    char* p = static_cast<char*>(st_.arena->allocate(text.size() + 1, 1));
    std::memcpy(p, text.data(), text.size());
    n->escText = std::string_view(p, text.size());
    // Set even if the new text is empty, as for a text that is nothing but an HTML comment.
    n->textEdited = true;
  }

  void editCallee(Node* n, const Tree* t) {
    Undo u{Undo::Callee};
    u.node = n;
    u.callee = n->callee;
    journal_.push_back(u);
    n->callee = t;
  }

  // ---- copying for derived templates ----
  template <class T>
  T* make() {
    return new (st_.arena->allocate(sizeof(T), alignof(T))) T();
  }

  NodeList copyList(const NodeList& l) {
    NodeList r;
    r.n = l.n;
    if (l.n == 0) return r;
    r.ptr = static_cast<Node**>(st_.arena->allocate(sizeof(Node*) * l.n, alignof(Node*)));
    for (uint32_t i = 0; i < l.n; ++i) r.ptr[i] = copyNode(l.ptr[i]);
    return r;
  }

  // Escapers, edited text and callee are deliberately not copied: the copy starts unescaped even
  // when the source node was already escaped for its own context. Lists are copied in depth,
  // because each derived tree needs its own edits.
  Node* copyNode(const Node* n) {
    Node* c = make<Node>();
    c->type = n->type;
    c->pos = n->pos;
    c->end = n->end;
    c->text = n->text;
    c->pipe = n->pipe;  // pipelines are never edited and can be shared
    c->name = n->name;
    c->list = copyList(n->list);
    c->elseList = copyList(n->elseList);
    return c;
  }

  // ---- the walk ----
  Context escape(Context c, Node* n) {
    switch (n->type) {
      case NodeType::Action: return escapeAction(c, n);
      case NodeType::Break:
        if (!ranges_.empty()) {
          ranges_.back()->breaks.push_back(c);
          ranges_.back()->breakNodes.push_back(n);
        }
        // Nothing after a break runs in this pass, so the flow ends here and its context goes to
        // the enclosing loop's record instead. Dead is neutral in join: the other branch's context
        // wins.
        return Context{State::Dead};
      case NodeType::Continue:
        if (!ranges_.empty()) {
          ranges_.back()->continues.push_back(c);
          ranges_.back()->continueNodes.push_back(n);
        }
        return Context{State::Dead};
      case NodeType::If: return escapeBranch(c, n, "if");
      case NodeType::Range: return escapeBranch(c, n, "range");
      case NodeType::With: return escapeBranch(c, n, "with");
      case NodeType::Template: return escapeTemplateCall(c, n);
      case NodeType::Text: return escapeText(c, n);
    }
    return c;
  }

  Context escapeList(Context c, const NodeList& l) {
    for (Node* n : l) {
      c = escape(c, n);
      // The remaining nodes of the list cannot be reached and are left unescaped.
      if (c.state == State::Dead) break;
    }
    return c;
  }

  // Moves a context that sits between tokens to where output written right now would land. In "<a
  // href={{.X}}" the state BeforeValue becomes the start state of an href value, ended by a space
  // or the tag's end, since no quote came first. After an attribute name, new output starts
  // another name, so the old attribute is forgotten.
  static Context nudge(Context c) {
    switch (c.state) {
      case State::Tag: c.state = State::AttrName; break;
      case State::BeforeValue:
        c.state = AttrStartState(c.attr);
        c.delim = Delim::SpaceOrTagEnd;
        c.attr = Attr::None;
        break;
      case State::AfterName:
        c.state = State::AttrName;
        c.attr = Attr::None;
        break;
      default: break;
    }
    return c;
  }

  // True if next can be left out directly after last. A script string in a quoted attribute thus
  // gets JsStr alone, while JsVal is not listed and keeps the Attr after it.
  static bool redundant(Esc last, Esc next) {
    switch (last) {
      case Esc::Comment: return next == Esc::Attr || next == Esc::Nospace || next == Esc::Html;
      case Esc::Css: case Esc::JsRegexp: case Esc::JsStr: case Esc::JsTmplLit:
        return next == Esc::Attr;
      case Esc::UrlEscaper: return next == Esc::UrlNormalizer;
      default: return false;
    }
  }

  // Returns 1 for html, 2 for urlquery and 0 for anything else, including an identifier that has
  // func set.
  static int builtinOf(const Arg& a) {
    if (a.type != ArgType::Ident || a.func) return 0;
    if (a.builtin == Builtin::Html) return 1;
    if (a.builtin == Builtin::Urlquery) return 2;
    return 0;
  }

  Context escapeAction(Context c, Node* n) {
    // A pipeline that declares variables prints nothing, so it needs no escaper and must not nudge
    // the context either.
    if (!n->pipe->decls.empty()) return c;
    c = nudge(c);
    const Pipe& p = *n->pipe;
    for (uint32_t i = 0; i < p.cmds.size(); ++i) {
      int b = builtinOf(p.cmds[i].args[0]);
      // An escaper in the middle would have its output changed by later commands. As the last
      // command html is still refused in an unquoted attribute value, where spaces matter too and
      // Nospace is needed.
      if (b && (i + 1 < p.cmds.size() ||
                (c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd && b == 1))) {
        return fail(n->pos, errors::Sprintf("predefined escaper \"%s\" disallowed in template",
                                            b == 1 ? "html" : "urlquery"));
      }
    }
    std::vector<Esc> s;
    switch (c.state) {
      case State::Error: return c;
      case State::URL: case State::CSSDqStr: case State::CSSSqStr: case State::CSSDqURL:
      case State::CSSSqURL: case State::CSSURL:
        switch (c.urlPart) {
          // At the start of a URL the value could supply the scheme, so it is filtered first and
          // then also gets the escaper of the next case. For href="{{.X}}" the list becomes
          // UrlFilter, UrlNormalizer, Attr.
          case UrlPart::None: s.push_back(Esc::UrlFilter); [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == State::CSSDqStr || c.state == State::CSSSqStr) s.push_back(Esc::Css);
            else s.push_back(Esc::UrlNormalizer);
            break;
          case UrlPart::QueryOrFrag: s.push_back(Esc::UrlEscaper); break;
          case UrlPart::Unknown:
            // Before the query a value is normalized and inside it fully escaped; with the part
            // unknown neither choice would fit.
            return fail(n->pos, nodeText(n) + " appears in an ambiguous context within a URL");
        }
        break;
      case State::JS:
        s.push_back(Esc::JsVal);
        // After a value, a "/" in the following script text is a division and does not open a
        // regular expression.
        c.jsCtx = JsCtx::DivOp;
        break;
      case State::JSDqStr: case State::JSSqStr: s.push_back(Esc::JsStr); break;
      case State::JSTmplLit: s.push_back(Esc::JsTmplLit); break;
      case State::JSRegexp: s.push_back(Esc::JsRegexp); break;
      case State::CSS: s.push_back(Esc::CssValue); break;
      case State::Text: s.push_back(Esc::Html); break;
      case State::RCDATA: s.push_back(Esc::Rcdata); break;
      // The content needs nothing of its own here; the delimiter step below adds the escaper, so
      // title="{{.X}}" gets Attr alone.
      case State::Attr: case State::MetaContent: break;
      case State::MetaContentURL: s.push_back(Esc::UrlFilter); break;
      case State::AttrName: case State::Tag:
        c.state = State::AttrName;
        s.push_back(Esc::HtmlName);
        break;
      case State::Srcset: s.push_back(Esc::Srcset); break;
      default:
        if (IsComment(c.state)) s.push_back(Esc::Comment);
        else return fail(n->pos, "unexpected state");
    }
    // The second layer protects the enclosing attribute and must come after the content's own
    // escaper, because the HTML parser decodes the attribute before script, style or URL is read.
    switch (c.delim) {
      case Delim::None: break;
      case Delim::SpaceOrTagEnd: s.push_back(Esc::Nospace); break;
      default: s.push_back(Esc::Attr); break;
    }
    // A pipeline ending in html or urlquery: that call takes the place of an equivalent
    // escaper instead of escaping twice.
    bool dropLast = false;
    int b = builtinOf(p.cmds.back().args[0]);
    if (b) {
      Esc builtin = b == 1 ? Esc::BuiltinHtml : Esc::BuiltinUrlquery;
      for (Esc& e : s) {
        bool equiv = b == 1 ? (e == Esc::Attr || e == Esc::Html || e == Esc::Rcdata)
                            : (e == Esc::UrlEscaper || e == Esc::UrlNormalizer);
        // dropLast goes with the replacement: {{.X | html}} in plain text gets BuiltinHtml in
        // place of Html, and the pipeline's own html call is marked to be dropped. In a script
        // value nothing is equivalent, so the user's call stays and JsVal follows it.
        if (equiv) {
          e = builtin;
          dropLast = true;
        }
      }
    }
    std::vector<Esc> out;
    for (Esc e : s) {
      // Compares with the last escaper kept, not the last one seen.
      if (!out.empty() && redundant(out.back(), e)) continue;
      if (out.empty() && !dropLast && p.cmds.size() > 0) {
        // A user escaper left in the pipeline is followed by ours unchanged.
      }
      out.push_back(e);
    }
    editAction(n, out, dropLast);
    return c;
  }

  // Merges the contexts of two paths that meet. Errors win, dead paths yield to live ones, and
  // live contexts must match apart from the differences tolerated below.
  Context join(Context a, Context b, Node* n, const char* nodeName) {
    if (a.state == State::Error) return a;
    if (b.state == State::Error) return b;
    if (a.state == State::Dead) return b;
    if (b.state == State::Dead) return a;
    if (a == b) return a;
    Context c = a;
    c.urlPart = b.urlPart;
    if (c == b) {
      // If one path ends PreQuery and the other QueryOrFrag, the merge itself is accepted; an
      // action that follows while the part is still unknown fails in escapeAction.
      c.urlPart = UrlPart::Unknown;
      return c;
    }
    c = a;
    c.jsCtx = b.jsCtx;
    if (c == b) {
      c.jsCtx = JsCtx::Unknown;
      return c;
    }
    Context na = nudge(a), nb = nudge(b);
    // The paths may differ just in whether something was printed. After "<a href=", a branch with
    // an action is inside the value while an empty one is still before it; nudging both makes them
    // comparable. The retry needs at least one changed context, or the recursion would never end.
    if (!(na == a && nb == b)) {
      size_t nerr = errs_.size();
      Context e = join(na, nb, n, nodeName);
      if (e.state != State::Error) return e;
      // Drops the retry's message, so that the error below names the contexts the branches really
      // ended in.
      errs_.resize(nerr);
    }
    return fail(n->pos, errors::Sprintf("{{%s}} branches end in different contexts: %s, %s", nodeName,
                                        ContextString(a), ContextString(b)));
  }

  Context joinRange(Context c0, RangeCtx& rc) {
    for (size_t i = 0; i < rc.breaks.size(); ++i) {
      // A body that ends in break gives a Dead c0, which then takes the context of the break.
      c0 = join(c0, rc.breaks[i], rc.breakNodes[i], "range");
      if (c0.state == State::Error) return c0;
    }
    for (size_t i = 0; i < rc.continues.size(); ++i) {
      c0 = join(c0, rc.continues[i], rc.continueNodes[i], "range");
      if (c0.state == State::Error) return c0;
    }
    return c0;
  }

  Context escapeBranch(Context c, Node* n, const char* nodeName) {
    bool isRange = n->type == NodeType::Range;
    RangeCtx rc1;
    // ranges_ holds a pointer to this local, so it must be popped on every way out of the
    // function.
    if (isRange) ranges_.push_back(&rc1);
    Context c0 = escapeList(c, n->list);
    if (isRange) {
      if (c0.state != State::Error) c0 = joinRange(c0, rc1);
      ranges_.pop_back();
      if (c0.state == State::Error) return c0;
      // The body must also be valid when the loop comes round again. When the body ends
      // in the context it started in, that second pass would repeat the first exactly
      // (and nested loops would double the work at every level), so it is skipped.
      if (c0 == c) {
        Context c1 = escapeList(c, n->elseList);
        return join(c0, c1, n, nodeName);
      }
      RangeCtx rc2;
      ranges_.push_back(&rc2);
      size_t mark = journal_.size();
      // Walks the body again from where the first pass ended. A body of {{.}} in script that
      // starts with jsCtx Regexp ends in DivOp; the second pass starts and ends in DivOp, so the
      // loop is stable, and joining with an empty else gives Unknown.
      Context c1 = escapeList(c0, n->list);
      // The second pass is a check: a node holds one set of escapers, and those of the first pass
      // are kept.
      rollback(mark);
      c0 = join(c0, c1, n, nodeName);
      if (c0.state == State::Error) {
        ranges_.pop_back();
        return c0;
      }
      c0 = joinRange(c0, rc2);
      ranges_.pop_back();
      if (c0.state == State::Error) return c0;
    }
    // The else list starts from the context before the branch, not after the body. An empty one
    // ends in c, so an if without else must end in a context compatible with its start.
    Context c1 = escapeList(c, n->elseList);
    return join(c0, c1, n, nodeName);
  }

  Context escapeTemplateCall(Context c, Node* n) {
    // The callee is recorded even if its name did not change, so the node points at the tree
    // escaped for this context.
    auto [out, tree] = escapeTree(c, n, n->name);
    if (tree) editCallee(n, tree);
    return out;
  }

  std::pair<Context, const Tree*> escapeTree(Context c, Node* call, std::string_view name) {
    std::string dname = Mangle(c, name);
    {
      // Recorded before the lookup below, so that a recursive call answered from the stored
      // outputs still counts for calledSince.
      Undo u{Undo::Called};
      u.key = dname;
      journal_.push_back(std::move(u));
    }
    auto& trees = *st_.trees;
    auto dit = trees.find(dname);
    // A template already escaped in this context is not walked again. This also stops recursion,
    // because escapeTemplateBody stores an assumed output before it walks the body.
    if (auto it = st_.output.find(dname); it != st_.output.end() && dit != trees.end())
      return {it->second, dit->second};
    auto it = trees.find(name);
    if (it == trees.end()) {
      std::string msg = errors::Sprintf("no such template \"%s\"", std::string(name));
      return {call ? fail(call->pos, msg) : fail(0, msg, false), nullptr};
    }
    Tree* t = it->second;
    // If mangling leaves the name unchanged, the original tree is edited in place; otherwise a
    // copy carries this context's escapers.
    if (dname != name) {
      if (dit == trees.end()) {
        Tree* dt = make<Tree>();
        *dt = *t;
        char* p = static_cast<char*>(st_.arena->allocate(dname.size() + 1, 1));
        std::memcpy(p, dname.data(), dname.size());
        dt->name = std::string_view(p, dname.size());
        dt->root = copyList(t->root);
        trees.emplace(dname, dt);
        Undo u{Undo::TreeAdd};
        u.key = dname;
        journal_.push_back(std::move(u));
        t = dt;
      } else {
        t = dit->second;
      }
    }
    if (++depth_ > kMaxDepth) {
      --depth_;
      return {fail(call ? call->pos : 0, "template calls nested too deeply"), t};
    }
    const Tree* savedCur = cur_;
    // Positions and quoted source now refer to the callee. The errors above are raised before
    // this, since their position lies in the caller.
    cur_ = t;
    Context r = computeOutCtx(c, t);
    cur_ = savedCur;
    --depth_;
    // Replaces the output assumed during the walk with the computed one.
    if (r.state != State::Error) setOutput(dname, r);
    return {r, t};
  }

  Context computeOutCtx(Context c, Tree* t) {
    auto [c1, ok] = escapeTemplateBody(c, t);
    if (!ok) {
      // The first assumption was that the template ends as it starts. If a recursive body
      // disproves that, one more attempt is made from the context the first ended in; if that
      // fails too, the template is rejected.
      auto [c2, ok2] = escapeTemplateBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error) {
      return fail(0, errors::Sprintf("cannot compute output context for template %s", std::string(t->name)),
                  false);
    }
    return c1;
  }

  std::pair<Context, bool> escapeTemplateBody(Context c, Tree* t) {
    std::string key(t->name);
    // This is journaled before mark, so the rollback below keeps the assumption and undoes just
    // the edits made in the body.
    setOutput(key, c);
    size_t mark = journal_.size();
    std::vector<RangeCtx*> savedRanges;
    // A break in a called template must not attach to a loop of its caller, so the callee starts
    // with no open loops.
    savedRanges.swap(ranges_);
    Context c1 = escapeList(c, t->root);
    ranges_.swap(savedRanges);
    // The assumed output matters just when the body called itself; then it must equal the real
    // one, or whatever followed the recursive call was escaped for the wrong context.
    bool ok = c1.state != State::Error && (!calledSince(mark, key) || c == c1);
    if (!ok) rollback(mark);
    return {c1, ok};
  }

  Context escapeText(Context c, Node* n) {
    std::string_view s = n->text;
    // s is copied to b lazily: written is the end of the part already copied or dropped, and stays
    // 0 as long as nothing needs changing.
    size_t written = 0, i = 0;
    std::string b;
    std::string errMsg;
    while (i != s.size()) {
      auto [c1, nread] = ContextAfterText(c, s.substr(i), errMsg);
      // A zero err marks an error raised by this text; a context that already carries an error
      // index is not reported twice.
      if (c1.state == State::Error && c1.err == 0) {
        return fail(n->pos + static_cast<uint32_t>(i), errMsg);
      }
      size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        size_t end = i1;
        if (c1.state != c.state) {
          // When the state changes, the last "<" of the piece is taken as the one that opened the
          // tag and stays. Earlier ones are plain text: in "a < b<i" the first becomes "&lt;" if
          // the second opens a tag.
          for (size_t j = end; j-- > i;) {
            if (s[j] == '<') {
              end = j;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !startsWithDoctype(s.substr(j))) {
            b.append(s.substr(written, j - written));
            b += "&lt;";
            written = j + 1;
          }
        }
      } else if (IsComment(c.state) && c.delim == Delim::None) {
        if (c.state == State::JSBlockCmt) {
          std::string_view cm = s.substr(written, i1 - written);
          bool nl = cm.find_first_of("\n\r") != std::string_view::npos ||
                    cm.find("\xe2\x80\xa8") != std::string_view::npos ||
                    cm.find("\xe2\x80\xa9") != std::string_view::npos;
          // In script, a block comment containing a line break counts as a line break and can end
          // a statement, so a newline replaces it. Otherwise a space keeps the tokens on both
          // sides apart.
          b += nl ? '\n' : ' ';
        } else if (c.state == State::CSSBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && IsComment(c1.state) && c1.delim == Delim::None) {
        // Keep what precedes the comment's opening ("<!--", "-->", "/*", "//" or "#!").
        size_t cs = i1 - 2;
        if (c1.state == State::HTMLCmt || c1.state == State::JSHTMLOpenCmt) cs -= 2;
        else if (c1.state == State::JSHTMLCloseCmt) cs -= 1;
        if (cs > written) b.append(s.substr(written, cs - written));
        written = i1;
      }
      // The test covers the piece from i to i1, so "</script>" inside a script string is written
      // as "\x3C/script>" and the string keeps its value.
      if (IsInScriptLiteral(c.state) && hasSpecialScriptTag(s.substr(i, i1 - i))) {
        b.append(s.substr(written, i - written));
        appendEscapingSpecialScriptTags(s.substr(i, i1 - i), b);
        written = i1;
      }
      // A step may consume nothing if it changes the context; with neither changed the loop would
      // never end.
      if (i == i1 && c == c1) return fail(n->pos + static_cast<uint32_t>(i), "infinite loop in text");
      c = c1;
      i = i1;
    }
    if (written != 0 && c.state != State::Error) {
      // A comment still open at the end of the text is dropped as well. One inside an attribute
      // value has a delimiter, was never stripped and is copied.
      if (!IsComment(c.state) || c.delim != Delim::None) b.append(s.substr(written));
      editText(n, b);
    }
    return c;
  }

  // Inside a script's literals "<!--", "<script" and "</script" (in any letter case) would
  // change how the HTML parser reads the script; they are written with "\x3C" for "<", which
  // means the same inside a literal.
  static bool specialScriptTagAt(std::string_view s, size_t j) {
    std::string_view t = s.substr(j + 1);
    auto startsFold = [&](std::string_view w) {
      if (t.size() < w.size()) return false;
      for (size_t k = 0; k < w.size(); ++k) {
        char c = t[k];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != w[k]) return false;
      }
      return true;
    };
    return startsFold("script") || startsFold("/script") || startsFold("!--");
  }

  static bool hasSpecialScriptTag(std::string_view s) {
    for (size_t j = s.find('<'); j != std::string_view::npos; j = s.find('<', j + 1))
      if (specialScriptTagAt(s, j)) return true;
    return false;
  }

  static void appendEscapingSpecialScriptTags(std::string_view s, std::string& b) {
    size_t w = 0;
    for (size_t j = s.find('<'); j != std::string_view::npos; j = s.find('<', j + 1)) {
      if (!specialScriptTagAt(s, j)) continue;
      b.append(s.substr(w, j - w));
      b += "\\x3C";
      // Skips the "<" alone; the tag name after it is copied with its case unchanged.
      w = j + 1;
    }
    b.append(s.substr(w));
  }

  // Exempts a doctype, in any letter case, from the "&lt;" replacement.
  static bool startsWithDoctype(std::string_view s) {
    static const char kD[] = "<!DOCTYPE";
    if (s.size() < 9) return false;
    for (size_t k = 0; k < 9; ++k) {
      char c = s[k];
      if (c >= 'a' && c <= 'z') c -= 32;
      if (c != kD[k]) return false;
    }
    return true;
  }
};

}  // namespace

// Each call gets a fresh journal and error list, while the trees and outputs in st carry over, so
// a later call reuses templates already escaped in the same context.
errors::Status EscapeTemplate(EscapeState& st, std::string_view name) {
  Escaper e(st);
  return e.Run(name);
}

}  // namespace tmpl::internal
