/*
 * Renders the file-type error in three forms, each by visiting the variant with an overload set
 * built from lambdas: text() for users, description() for a short summary, and debug() for the
 * variant's name and fields. Variants that wrap another error recurse into it. A path around a
 * line number around a definition error therefore renders outermost first.
 */
#include "filetypes/ignore_error.hpp"

#include <fmt/format.h>

namespace filetypes {
namespace {

// Merges the lambdas' call operators into one callable, so std::visit chooses the lambda by
// alternative type; aggregate initialization with class template argument deduction supplies the
// lambda types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A string in the debug form: quoted, with quotes and backslashes escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // A newline becomes backslash-n and skips the plain append below, so a debug string stays on
    // one line.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// What a variant with no summary of its own answers.
constexpr const char* kNoDescription = "description() is deprecated; use Display";

}  // namespace

std::string IgnoreError::text() const {
  return std::visit(
      Overloaded{
          [](const Partial& p) {
            // Joins the inner errors' texts with newlines, none before the first; an empty list
            // gives an empty string.
            std::string out;
            for (std::size_t i = 0; i < p.errors.size(); ++i) {
              if (i > 0) out += '\n';
              out += p.errors[i].text();
            }
            return out;
          },
          [](const WithLineNumber& w) { return fmt::format("line {}: {}", w.line, w.err->text()); },
          [](const WithPath& w) { return fmt::format("{}: {}", w.path, w.err->text()); },
          [](const WithDepth& w) { return w.err->text(); },
          [](const Loop& l) {
            return fmt::format("File system loop found: {} points to an ancestor {}", l.child,
                               l.ancestor);
          },
          [](const Io& e) { return e.error.text(); },
          [](const Glob& g) {
            // With no glob text the parser's message stands alone, e.g. Glob{nullopt, "whole"}
            // gives just "whole".
            return g.glob ? fmt::format("error parsing glob '{}': {}", *g.glob, g.err) : g.err;
          },
          [](const UnrecognizedFileType& u) {
            return fmt::format("unrecognized file type: {}", u.name);
          },
          [](const InvalidDefinition&) {
            return std::string("invalid definition (format is type:glob, e.g., html:*.html)");
          },
      },
      v_);
}

std::string IgnoreError::description() const {
  // The catch-all lambda takes WithLineNumber, WithPath, WithDepth and Io, which all answer the
  // fixed notice rather than their inner error's summary.
  return std::visit(
      Overloaded{
          [](const Partial&) { return std::string("partial error"); },
          [](const Loop&) { return std::string("file system loop found"); },
          [](const Glob& g) { return g.err; },
          [](const UnrecognizedFileType&) { return std::string("unrecognized file type"); },
          [](const InvalidDefinition&) { return std::string("invalid definition"); },
          [](const auto&) { return std::string(kNoDescription); },
      },
      v_);
}

std::string IgnoreError::debug() const {
  return std::visit(
      Overloaded{
          [](const Partial& p) {
            std::string out = "Partial([";
            for (std::size_t i = 0; i < p.errors.size(); ++i) {
              if (i > 0) out += ", ";
              out += p.errors[i].debug();
            }
            return out + "])";
          },
          [](const WithLineNumber& w) {
            // Doubled braces in the format string print as literal braces.
            return fmt::format("WithLineNumber {{ line: {}, err: {} }}", w.line, w.err->debug());
          },
          [](const WithPath& w) {
            return fmt::format("WithPath {{ path: {}, err: {} }}", quoted(w.path), w.err->debug());
          },
          [](const WithDepth& w) {
            return fmt::format("WithDepth {{ depth: {}, err: {} }}", w.depth, w.err->debug());
          },
          [](const Loop& l) {
            return fmt::format("Loop {{ ancestor: {}, child: {} }}", quoted(l.ancestor),
                               quoted(l.child));
          },
          [](const Io& e) { return fmt::format("Io({})", quoted(e.error.text())); },
          [](const Glob& g) {
            // The optional glob prints as Some("...") or None, e.g. Glob{"[a", "bad"} gives Glob {
            // glob: Some("[a"), err: "bad" }.
            return fmt::format("Glob {{ glob: {}, err: {} }}",
                               g.glob ? fmt::format("Some({})", quoted(*g.glob)) : "None",
                               quoted(g.err));
          },
          [](const UnrecognizedFileType& u) {
            return fmt::format("UnrecognizedFileType({})", quoted(u.name));
          },
          [](const InvalidDefinition&) { return std::string("InvalidDefinition"); },
      },
      v_);
}

}  // namespace filetypes
