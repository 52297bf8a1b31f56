// Registers the entry points with their argument counts, so that R refuses a
// call with the wrong number of arguments instead of handing the routine
// whatever lies on the stack. The routines keep their plain exported names,
// and lookup by name still works for everything else.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
SEXP cpp_hyp2f1(SEXP);
SEXP cpp_log_hyp2f1_laplace(SEXP);
SEXP cpp_logMargLikHypergn(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_logBFhypergnRule(SEXP, SEXP, SEXP);
SEXP cpp_logMargLik(SEXP, SEXP);
SEXP cpp_calculateModel(SEXP, SEXP);
SEXP cpp_exhaustive(SEXP, SEXP, SEXP);
SEXP cpp_exhaustive2(SEXP, SEXP, SEXP);
SEXP cpp_stochSearch(SEXP, SEXP, SEXP);
SEXP cpp_aggregateModelsTable(SEXP, SEXP, SEXP);
SEXP run_testthat_tests(SEXP);
}

namespace {

const R_CallMethodDef callRoutines[] = {
    {"cpp_logMargLikHypergn", (DL_FUNC)&cpp_logMargLikHypergn, 4},
    {"cpp_logBFhypergnRule", (DL_FUNC)&cpp_logBFhypergnRule, 3},
    {"cpp_logMargLik", (DL_FUNC)&cpp_logMargLik, 2},
    {"cpp_calculateModel", (DL_FUNC)&cpp_calculateModel, 2},
    {"cpp_exhaustive", (DL_FUNC)&cpp_exhaustive, 3},
    {"cpp_exhaustive2", (DL_FUNC)&cpp_exhaustive2, 3},
    {"cpp_stochSearch", (DL_FUNC)&cpp_stochSearch, 3},
    {"cpp_aggregateModelsTable", (DL_FUNC)&cpp_aggregateModelsTable, 3},
    {"run_testthat_tests", (DL_FUNC)&run_testthat_tests, 1},
    {NULL, NULL, 0}};

const R_ExternalMethodDef externalRoutines[] = {
    {"cpp_hyp2f1", (DL_FUNC)&cpp_hyp2f1, -1},
    {"cpp_log_hyp2f1_laplace", (DL_FUNC)&cpp_log_hyp2f1_laplace, -1},
    {NULL, NULL, 0}};

}  // namespace

extern "C" void R_init_quillmoor(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callRoutines, NULL, externalRoutines);
  R_useDynamicSymbols(dll, TRUE);
}
