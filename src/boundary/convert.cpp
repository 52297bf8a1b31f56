// Reading R objects at the entry points.
#include "boundary/convert.h"
#include "boundary/warnings.h"

#include <R_ext/Utils.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace quillmoor {

Rcpp::List asList(SEXP x) {
  if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
  Rcpp::Function asListFn("as.list");
  return Rcpp::List(asListFn(x));
}

SEXP getElement(const Rcpp::List& list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (!Rf_isNull(names)) {
    const R_xlen_t n = Rf_xlength(names);
    for (R_xlen_t i = 0; i < n && i < list.size(); ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
        return VECTOR_ELT(list, i);
      }
    }
  }
  throw std::out_of_range(std::string("index out of bounds: no element \"") +
                          name + "\" in the list");
}

int asInt(SEXP x) {
  // A double beyond int's range would be cast with undefined behaviour;
  // NaN keeps R's coercion to NA.
  if (TYPEOF(x) == REALSXP && Rf_xlength(x) == 1) {
    const double value = REAL(x)[0];
    if (!std::isnan(value) && !(std::fabs(value) <= 2147483647.0)) {
      throw std::range_error("expecting a value within the integer range");
    }
  }
  return Rcpp::as<int>(x);
}

double asDouble(SEXP x) { return Rcpp::as<double>(x); }

std::string asString(SEXP x) {
  Rcpp::CharacterVector chars;
  if (TYPEOF(x) == STRSXP) {
    chars = Rcpp::CharacterVector(x);
  } else {
    Rcpp::Function asCharacter("as.character");
    chars = Rcpp::CharacterVector(asCharacter(x));
  }
  if (chars.size() == 0) throw std::invalid_argument("expecting a single value");
  return Rcpp::as<std::string>(chars[0]);
}

namespace {
SEXP raiseWarning(void* data) {
  const std::string* message = static_cast<const std::string*>(data);
  Rf_warningcall(R_NilValue, "%s", message->c_str());
  return R_NilValue;
}
}  // namespace

void rWarning(const std::string& message) {
  if (collectWarning(message)) return;
  std::string copy(message);
  Rcpp::unwindProtect(&raiseWarning, &copy);
}

namespace {
SEXP processEvents(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}
}  // namespace

// R's own check, run under an unwind protection: whatever jump it starts (an
// interrupt, or the error of an elapsed or CPU time limit that R raises
// there) is carried through the C++ frames as an exception and resumed as
// that same jump once they are unwound, so a time limit stays an error that
// tryCatch(error = ) sees and an interrupt stays an interrupt.
void checkInterrupt() { Rcpp::unwindProtect(&processEvents, nullptr); }

void checkLength(R_xlen_t actual, R_xlen_t expected, const std::string& what) {
  if (actual != expected) {
    std::ostringstream msg;
    msg << what << " has length " << actual << " but " << expected
        << " is needed";
    throw std::invalid_argument(msg.str());
  }
}

SpaceKind asSpaceKind(SEXP x, const char* what) {
  if (TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 && STRING_ELT(x, 0) != NA_STRING) {
    const char* name = CHAR(STRING_ELT(x, 0));
    if (std::strcmp(name, "normal") == 0) return SpaceKind::normal;
    if (std::strcmp(name, "glm") == 0) return SpaceKind::glm;
  }
  throw std::invalid_argument(std::string("\"") + what +
                              "\" must be \"normal\" or \"glm\"");
}

Rcpp::NumericMatrix shapedMatrix(SEXP x, int nrow, int ncol,
                                 const std::string& what) {
  Rcpp::NumericVector values(x);
  if (values.size() != static_cast<R_xlen_t>(nrow) * ncol) {
    std::ostringstream msg;
    msg << what << " must be a " << nrow << " x " << ncol
        << " matrix, not one with " << values.size() << " values";
    throw std::invalid_argument(msg.str());
  }
  SEXP dim = Rf_getAttrib(values, R_DimSymbol);
  if (!Rf_isNull(dim)) {
    if (Rf_length(dim) != 2 || INTEGER(dim)[0] != nrow ||
        INTEGER(dim)[1] != ncol) {
      std::ostringstream msg;
      msg << what << " must be a " << nrow << " x " << ncol << " matrix";
      throw std::invalid_argument(msg.str());
    }
    return Rcpp::NumericMatrix(values);
  }
  return Rcpp::NumericMatrix(nrow, ncol, values.begin());
}

void checkListLength(const Rcpp::List& list, int n, const char* name) {
  if (list.size() < n) {
    std::ostringstream msg;
    msg << "\"" << name << "\" has " << list.size() << " entries but " << n
        << " covariates need one each";
    throw std::invalid_argument(msg.str());
  }
}

SEXP asWarningCounts(const WarningCollector& collector) {
  const auto& counts = collector.counts();
  Rcpp::IntegerVector result(counts.size());
  Rcpp::CharacterVector names(counts.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    names[k] = counts[k].first;
    result[k] = counts[k].second;
  }
  result.attr("names") = names;
  return result;
}

}  // namespace quillmoor
