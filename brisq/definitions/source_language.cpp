/*
 * Maps file paths to source languages, and each language to its tree-sitter grammar, definition
 * query and display name. language_for_path picks the language from the lowercased extension. The
 * cache then calls grammar and definition_query for that language, and uses language_name in its
 * error messages. Every capture name in the queries below is one of the definition kind names, so
 * each capture yields a kind, and the patterns alone decide what counts as a definition.
 */
#include "brisq/definitions/source_language.hpp"

#include <string>

extern "C" {
// Entry points of the grammar libraries; each returns the language object that grammar hands to
// the cache.
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_php();
}

namespace brisq {
namespace {

// Used for both TypeScript and TSX; the cache compiles it separately against each grammar, so it
// must compile under both. Any variable_declarator name matches, whatever encloses it.
constexpr std::string_view kTypeScriptQuery =
    "(function_declaration name: (identifier) @function)\n"
    "(generator_function_declaration name: (identifier) @function)\n"
    "(function_signature name: (identifier) @function)\n"
    "(class_declaration name: (type_identifier) @class)\n"
    "(abstract_class_declaration name: (type_identifier) @class)\n"
    "(interface_declaration name: (type_identifier) @interface)\n"
    "(type_alias_declaration name: (type_identifier) @type)\n"
    "(enum_declaration name: (identifier) @enum)\n"
    "(internal_module name: (identifier) @namespace)\n"
    "(method_definition name: (property_identifier) @method)\n"
    "(method_signature name: (property_identifier) @method)\n"
    "(abstract_method_signature name: (property_identifier) @method)\n"
    "(property_signature name: (property_identifier) @property)\n"
    "(public_field_definition name: (property_identifier) @field)\n"
    "(variable_declarator name: (identifier) @variable)\n";

// Class fields are captured through field_definition's property child rather than a name field.
constexpr std::string_view kJavaScriptQuery =
    "(function_declaration name: (identifier) @function)\n"
    "(generator_function_declaration name: (identifier) @function)\n"
    "(class_declaration name: (identifier) @class)\n"
    "(method_definition name: (property_identifier) @method)\n"
    "(field_definition property: (property_identifier) @field)\n"
    "(variable_declarator name: (identifier) @variable)\n";

// An assignment counts only directly under the module, as a variable, or directly in a class body,
// as a field; assignments nested deeper, such as inside functions, match neither pattern.
constexpr std::string_view kPythonQuery =
    "(function_definition name: (identifier) @function)\n"
    "(class_definition name: (identifier) @class)\n"
    "(module (expression_statement (assignment left: (identifier) @variable)))\n"
    "(class_definition body: (block (expression_statement (assignment left: (identifier) "
    "@field))))\n";

// Methods are named by a field_identifier, unlike functions; every type_spec name gets the type
// kind, whatever the type is.
constexpr std::string_view kGoQuery =
    "(function_declaration name: (identifier) @function)\n"
    "(method_declaration name: (field_identifier) @method)\n"
    "(type_spec name: (type_identifier) @type)\n"
    "(const_spec name: (identifier) @constant)\n"
    "(var_spec name: (identifier) @variable)\n"
    "(field_declaration name: (field_identifier) @field)\n";

// Statics get the variable kind, while consts get the constant kind.
constexpr std::string_view kRustQuery =
    "(function_item name: (identifier) @function)\n"
    "(struct_item name: (type_identifier) @struct)\n"
    "(enum_item name: (type_identifier) @enum)\n"
    "(enum_variant name: (identifier) @enum_member)\n"
    "(union_item name: (type_identifier) @union)\n"
    "(trait_item name: (type_identifier) @trait)\n"
    "(type_item name: (type_identifier) @type)\n"
    "(mod_item name: (identifier) @module)\n"
    "(const_item name: (identifier) @constant)\n"
    "(static_item name: (identifier) @variable)\n"
    "(macro_definition name: (identifier) @macro)\n"
    "(field_declaration name: (field_identifier) @field)\n";

// Fields are captured through their variable_declarator, so each name in a multi-variable
// declaration is a definition of its own.
constexpr std::string_view kJavaQuery =
    "(class_declaration name: (identifier) @class)\n"
    "(interface_declaration name: (identifier) @interface)\n"
    "(enum_declaration name: (identifier) @enum)\n"
    "(record_declaration name: (identifier) @record)\n"
    "(annotation_type_declaration name: (identifier) @annotation)\n"
    "(method_declaration name: (identifier) @method)\n"
    "(constructor_declaration name: (identifier) @constructor)\n"
    "(field_declaration declarator: (variable_declarator name: (identifier) @field))\n"
    "(enum_constant name: (identifier) @enum_member)\n";

// The function pattern captures the declarator's identifier, so the range covers only the name.
// Object-like preprocessor definitions count as constants, and function-like ones as macros.
constexpr std::string_view kCQuery =
    "(function_declarator declarator: (identifier) @function)\n"
    "(type_definition declarator: (type_identifier) @type)\n"
    "(struct_specifier name: (type_identifier) @struct)\n"
    "(union_specifier name: (type_identifier) @union)\n"
    "(enum_specifier name: (type_identifier) @enum)\n"
    "(enumerator name: (identifier) @enum_member)\n"
    "(init_declarator declarator: (identifier) @variable)\n"
    "(preproc_def name: (identifier) @constant)\n"
    "(preproc_function_def name: (identifier) @macro)\n"
    "(field_declaration declarator: (field_identifier) @field)\n";

// Extends the C patterns: a function declarator named by a field_identifier, or by the name part
// of a qualified_identifier, is a method, and for A::f only f is captured.
constexpr std::string_view kCppQuery =
    "(function_declarator declarator: (identifier) @function)\n"
    "(function_declarator declarator: (field_identifier) @method)\n"
    "(function_declarator declarator: (qualified_identifier name: (identifier) @method))\n"
    "(type_definition declarator: (type_identifier) @type)\n"
    "(alias_declaration name: (type_identifier) @type)\n"
    "(class_specifier name: (type_identifier) @class)\n"
    "(struct_specifier name: (type_identifier) @struct)\n"
    "(union_specifier name: (type_identifier) @union)\n"
    "(enum_specifier name: (type_identifier) @enum)\n"
    "(enumerator name: (identifier) @enum_member)\n"
    "(init_declarator declarator: (identifier) @variable)\n"
    "(preproc_def name: (identifier) @constant)\n"
    "(preproc_function_def name: (identifier) @macro)\n"
    "(field_declaration declarator: (field_identifier) @field)\n"
    "(namespace_definition name: (namespace_identifier) @namespace)\n";

// Any variable_declarator name matches as a variable, whatever declaration encloses it.
constexpr std::string_view kCSharpQuery =
    "(class_declaration name: (identifier) @class)\n"
    "(interface_declaration name: (identifier) @interface)\n"
    "(struct_declaration name: (identifier) @struct)\n"
    "(enum_declaration name: (identifier) @enum)\n"
    "(record_declaration name: (identifier) @record)\n"
    "(delegate_declaration name: (identifier) @delegate)\n"
    "(method_declaration name: (identifier) @method)\n"
    "(constructor_declaration name: (identifier) @constructor)\n"
    "(property_declaration name: (identifier) @property)\n"
    "(enum_member_declaration name: (identifier) @enum_member)\n"
    "(variable_declarator name: (identifier) @variable)\n";

// There are no field or variable patterns; besides methods, classes and modules, only assignments
// to a constant are recorded.
constexpr std::string_view kRubyQuery =
    "(method name: (identifier) @method)\n"
    "(singleton_method name: (identifier) @method)\n"
    "(class name: (constant) @class)\n"
    "(module name: (constant) @module)\n"
    "(assignment left: (constant) @constant)\n";

// const_element's name child is matched without a field label.
constexpr std::string_view kPhpQuery =
    "(function_definition name: (name) @function)\n"
    "(method_declaration name: (name) @method)\n"
    "(class_declaration name: (name) @class)\n"
    "(interface_declaration name: (name) @interface)\n"
    "(trait_declaration name: (name) @trait)\n"
    "(enum_declaration name: (name) @enum)\n"
    "(const_element (name) @constant)\n";

struct ExtensionEntry {
  std::string_view extension;
  SourceLanguage language;
};

// Keys are lowercase, since language_for_path lowercases before comparing. "h" maps to C++, so C
// headers are parsed with the C++ grammar and query.
constexpr ExtensionEntry kExtensions[] = {
    {"ts", SourceLanguage::kTypeScript},  {"mts", SourceLanguage::kTypeScript},
    {"cts", SourceLanguage::kTypeScript}, {"tsx", SourceLanguage::kTsx},
    {"js", SourceLanguage::kJavaScript},  {"mjs", SourceLanguage::kJavaScript},
    {"cjs", SourceLanguage::kJavaScript}, {"jsx", SourceLanguage::kJavaScript},
    {"py", SourceLanguage::kPython},      {"pyi", SourceLanguage::kPython},
    {"go", SourceLanguage::kGo},          {"rs", SourceLanguage::kRust},
    {"java", SourceLanguage::kJava},      {"c", SourceLanguage::kC},
    {"h", SourceLanguage::kCpp},          {"cc", SourceLanguage::kCpp},
    {"hh", SourceLanguage::kCpp},         {"cpp", SourceLanguage::kCpp},
    {"cxx", SourceLanguage::kCpp},        {"c++", SourceLanguage::kCpp},
    {"hpp", SourceLanguage::kCpp},        {"hxx", SourceLanguage::kCpp},
    {"h++", SourceLanguage::kCpp},        {"cs", SourceLanguage::kCSharp},
    {"rb", SourceLanguage::kRuby},        {"php", SourceLanguage::kPhp},
};

// Longer than every extension in the table.
constexpr size_t kLongestExtension = 4;

}  // namespace

// Takes the text after the last dot anywhere in the path. "src/Main.JAVA" gives "java" and Java,
// and "file." gives an empty extension and none. A dot only in a directory name leaves a '/' in
// the extension, which no key contains.
std::optional<SourceLanguage> language_for_path(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view extension = path.substr(dot + 1);
  // Capping the length at kLongestExtension, the size of "java", both rejects extensions no key
  // can match and keeps the copy inside lowered.
  if (extension.empty() || extension.size() > kLongestExtension) return std::nullopt;
  char lowered[kLongestExtension];
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    // Lowers ASCII letters only, without consulting the locale; the '+' in "c++" and "h++" passes
    // through unchanged.
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lowered, extension.size());
  for (const auto& entry : kExtensions) {
    if (entry.extension == key) return entry.language;
  }
  return std::nullopt;
}

const TSLanguage* grammar(SourceLanguage language) {
  // Reaches the nullptr after the switch only for a value that no case names.
  switch (language) {
    case SourceLanguage::kTypeScript:
      return tree_sitter_typescript();
    case SourceLanguage::kTsx:
      return tree_sitter_tsx();
    case SourceLanguage::kJavaScript:
      return tree_sitter_javascript();
    case SourceLanguage::kPython:
      return tree_sitter_python();
    case SourceLanguage::kGo:
      return tree_sitter_go();
    case SourceLanguage::kRust:
      return tree_sitter_rust();
    case SourceLanguage::kJava:
      return tree_sitter_java();
    case SourceLanguage::kC:
      return tree_sitter_c();
    case SourceLanguage::kCpp:
      return tree_sitter_cpp();
    case SourceLanguage::kCSharp:
      return tree_sitter_c_sharp();
    case SourceLanguage::kRuby:
      return tree_sitter_ruby();
    case SourceLanguage::kPhp:
      return tree_sitter_php();
  }
  return nullptr;
}

std::string_view definition_query(SourceLanguage language) {
  // TSX reuses the TypeScript query; a value that no case names gives an empty string.
  switch (language) {
    case SourceLanguage::kTypeScript:
    case SourceLanguage::kTsx:
      return kTypeScriptQuery;
    case SourceLanguage::kJavaScript:
      return kJavaScriptQuery;
    case SourceLanguage::kPython:
      return kPythonQuery;
    case SourceLanguage::kGo:
      return kGoQuery;
    case SourceLanguage::kRust:
      return kRustQuery;
    case SourceLanguage::kJava:
      return kJavaQuery;
    case SourceLanguage::kC:
      return kCQuery;
    case SourceLanguage::kCpp:
      return kCppQuery;
    case SourceLanguage::kCSharp:
      return kCSharpQuery;
    case SourceLanguage::kRuby:
      return kRubyQuery;
    case SourceLanguage::kPhp:
      return kPhpQuery;
  }
  return {};
}

std::string_view language_name(SourceLanguage language) {
  // Indexed by the enumerator's numeric value, so the order must follow SourceLanguage's.
  static constexpr std::string_view kNames[] = {"TypeScript", "TSX",  "JavaScript", "Python",
                                                "Go",         "Rust", "Java",       "C",
                                                "C++",        "C#",   "Ruby",       "PHP"};
  return kNames[static_cast<size_t>(language)];
}

}  // namespace brisq
