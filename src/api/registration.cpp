// Registers the entry points with their argument counts, so that R refuses a
// call with the wrong number of arguments instead of handing the routine
// whatever lies on the stack. The routines keep their plain exported names,
// and lookup by name still works for everything else.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
// This and the next routine take one SEXP although R passes several values: .External hands over
// the whole call as a single pairlist, which mapOverX() unpacks. With C linkage the linker matches
// names alone, so a parameter added to a definition elsewhere is not caught here; change the
// definition, this declaration and the count in the table together.
SEXP cpp_hyp2f1(SEXP);
SEXP cpp_log_hyp2f1_laplace(SEXP);
SEXP cpp_logMargLikHypergn(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_logBFhypergnRule(SEXP, SEXP, SEXP);
SEXP cpp_splineRho(SEXP, SEXP);
SEXP cpp_exactFitResidual();
SEXP cpp_centredDesign(SEXP, SEXP, SEXP);
SEXP cpp_logZDensityNormal(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cpp_logMargLik(SEXP, SEXP);
SEXP cpp_calculateModel(SEXP, SEXP);
SEXP cpp_exhaustive(SEXP, SEXP, SEXP);
SEXP cpp_exhaustive2(SEXP, SEXP, SEXP);
SEXP cpp_stochSearch(SEXP, SEXP, SEXP);
// All six arguments count even for a normal space, where the computation options are passed as
// NULL rather than left out.
SEXP cpp_searchExhaustive(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cpp_searchStochastic(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cpp_aggregateModelsTable(SEXP, SEXP, SEXP);
SEXP cpp_glmLogMargLik(SEXP, SEXP, SEXP);
SEXP cpp_glmExhaustive(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_glmStochSearch(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_linApproxDens(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_glmGetSamples(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_streamRange(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cpp_streamMerge(SEXP, SEXP);
SEXP cpp_streamRanges(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cpp_decodeModels(SEXP, SEXP, SEXP);
SEXP cpp_streamPrepare(SEXP, SEXP, SEXP);
SEXP cpp_screenReference(SEXP, SEXP, SEXP, SEXP);
#ifdef QUILLMOOR_TEST_BUILD
// The same macro guards the matching rows of callRoutines; a row outside it would name an
// undeclared routine in an ordinary build.
SEXP cpp_logBayesFactor(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP cpp_glmModelDiagnostics(SEXP, SEXP, SEXP);
SEXP cpp_glmIwls(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_glmZDensity(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_glmBenchIwls(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_streamRangeOneByOne(SEXP, SEXP, SEXP, SEXP);
SEXP cpp_setAccumulatorSkips(SEXP);
SEXP run_testthat_tests(SEXP);
#endif
}

namespace {

// Routines reached through .Call. The cast to DL_FUNC drops the signature, so the compiler cannot
// compare the count with the declaration: cpp_streamRange declares seven SEXP and must say 7. The
// closing NULL row ends the table, since R is given no length.
const R_CallMethodDef callRoutines[] = {
    {"cpp_logMargLikHypergn", (DL_FUNC)&cpp_logMargLikHypergn, 4},
    {"cpp_logBFhypergnRule", (DL_FUNC)&cpp_logBFhypergnRule, 3},
    {"cpp_splineRho", (DL_FUNC)&cpp_splineRho, 2},
    {"cpp_exactFitResidual", (DL_FUNC)&cpp_exactFitResidual, 0},
    {"cpp_centredDesign", (DL_FUNC)&cpp_centredDesign, 3},
    {"cpp_logZDensityNormal", (DL_FUNC)&cpp_logZDensityNormal, 5},
    {"cpp_logMargLik", (DL_FUNC)&cpp_logMargLik, 2},
    {"cpp_calculateModel", (DL_FUNC)&cpp_calculateModel, 2},
    {"cpp_exhaustive", (DL_FUNC)&cpp_exhaustive, 3},
    {"cpp_exhaustive2", (DL_FUNC)&cpp_exhaustive2, 3},
    {"cpp_stochSearch", (DL_FUNC)&cpp_stochSearch, 3},
    {"cpp_searchExhaustive", (DL_FUNC)&cpp_searchExhaustive, 6},
    {"cpp_searchStochastic", (DL_FUNC)&cpp_searchStochastic, 6},
    {"cpp_aggregateModelsTable", (DL_FUNC)&cpp_aggregateModelsTable, 3},
    {"cpp_glmLogMargLik", (DL_FUNC)&cpp_glmLogMargLik, 3},
    {"cpp_glmExhaustive", (DL_FUNC)&cpp_glmExhaustive, 4},
    {"cpp_glmStochSearch", (DL_FUNC)&cpp_glmStochSearch, 4},
    {"cpp_linApproxDens", (DL_FUNC)&cpp_linApproxDens, 4},
    {"cpp_glmGetSamples", (DL_FUNC)&cpp_glmGetSamples, 4},
    {"cpp_streamRange", (DL_FUNC)&cpp_streamRange, 7},
    {"cpp_streamMerge", (DL_FUNC)&cpp_streamMerge, 2},
    {"cpp_streamRanges", (DL_FUNC)&cpp_streamRanges, 7},
    {"cpp_decodeModels", (DL_FUNC)&cpp_decodeModels, 3},
    {"cpp_streamPrepare", (DL_FUNC)&cpp_streamPrepare, 3},
    {"cpp_screenReference", (DL_FUNC)&cpp_screenReference, 4},
#ifdef QUILLMOOR_TEST_BUILD
    // Probes of the tests and benchmarks and the C++ unit-test runner.
    {"cpp_logBayesFactor", (DL_FUNC)&cpp_logBayesFactor, 5},
    {"cpp_glmModelDiagnostics", (DL_FUNC)&cpp_glmModelDiagnostics, 3},
    {"cpp_glmIwls", (DL_FUNC)&cpp_glmIwls, 4},
    {"cpp_glmZDensity", (DL_FUNC)&cpp_glmZDensity, 4},
    {"cpp_glmBenchIwls", (DL_FUNC)&cpp_glmBenchIwls, 4},
    {"cpp_streamRangeOneByOne", (DL_FUNC)&cpp_streamRangeOneByOne, 4},
    {"cpp_setAccumulatorSkips", (DL_FUNC)&cpp_setAccumulatorSkips, 1},
    {"run_testthat_tests", (DL_FUNC)&run_testthat_tests, 1},
#endif
    {NULL, NULL, 0}};

// A count of -1 turns R's check off. R would count the values passed, so 1, the C parameter count,
// would refuse a call with a, b, c and x; mapOverX() itself throws when fewer than four arrive.
const R_ExternalMethodDef externalRoutines[] = {
    {"cpp_hyp2f1", (DL_FUNC)&cpp_hyp2f1, -1},
    {"cpp_log_hyp2f1_laplace", (DL_FUNC)&cpp_log_hyp2f1_laplace, -1},
    {NULL, NULL, 0}};

}  // namespace

// R looks this function up by the library's name when it loads it, so the suffix must follow that
// name and the linkage must stay C.
extern "C" void R_init_quillmoor(DllInfo* dll) {
  // The tables go in the order .C, .Call, .Fortran, .External; NULL marks the two interfaces
  // without routines.
  R_registerRoutines(dll, NULL, callRoutines, NULL, externalRoutines);
  // With TRUE, a routine left out of the tables is still found by its name but without a count
  // check, so a forgotten row raises no error.
  R_useDynamicSymbols(dll, TRUE);
}
