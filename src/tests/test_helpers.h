// Small tools the C++ unit tests share: evaluating R code, the message of a
// thrown exception, and a substring test.
#ifndef QUILLMOOR_TESTS_TEST_HELPERS_H
#define QUILLMOOR_TESTS_TEST_HELPERS_H

#include <RcppArmadillo.h>

#include <exception>
#include <string>

namespace quillmoor_test {

// The value of the R code `code`, evaluated in the global environment.
inline SEXP rEval(const std::string& code) {
  Rcpp::Function parse("parse");
  Rcpp::Function eval("eval");
  return eval(parse(Rcpp::Named("text") = code), Rcpp::Environment::global_env());
}

// The message of the exception that `f` throws, or "" when it throws none.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace quillmoor_test

#endif
