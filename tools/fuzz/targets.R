# The fuzzer's table: one entry per native entry point and per exported R
# function, each with a function that returns a fresh, valid argument list.
# The fuzzer mutates these lists and calls the target with them.
#
# To add a target, append an entry to fuzz_targets() below:
#   my_entry = target(".Call", "cpp_myEntry", function() list(<arguments>))
#   my_fun   = target("R", "my_exported_function", function() list(<named arguments>))
# The interface is ".Call" or ".External" for an entry point (called by name
# with PACKAGE = "quillmoor") or "R" for an exported function (called with
# do.call). The list must be a call that succeeds: the fuzzer checks that at
# the start of every run. Keep it small (a few observations, short chains),
# so that a call takes milliseconds; fixtures() holds shared, memoised inputs.

# The data list with "Z.tcrossprod.list" (Z_j Z_j^T per covariate) that
# cpp_exhaustive and cpp_calculateModel read.
with_tcrossprod <- function(data) {
  # A covariate without a basis (NULL) has Z_j = 0.
  data$Z.tcrossprod.list <- lapply(data$Z.list, function(z) {
    if (is.null(z)) matrix(0, data$nObs, data$nObs) else tcrossprod(z)
  })
  data
}

# The data list with grids per covariate ("covDegrees"): the first covariate
# on degrees 0, 1, 3, the second linear-only, the third the common grid.
with_grids <- function(data) {
  data$covDegrees <- list(c(0, 1, 3), c(0, 1), NULL)
  data
}

target <- function(interface, name, args) {
  stopifnot(interface %in% c(".Call", ".External", "R"), is.function(args))
  list(interface = interface, name = name, args = args)
}

# Inputs that several targets share, built once per process.
fixtures <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
      set.seed(20261221)
      n <- 24
      d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.5))
      d$y <- sin(2 * pi * d$x1) + d$x2 + 0.5 * d$x3 + rnorm(n, sd = 0.5)
      space <- quillmoor::model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 4)
      space_n <- quillmoor::model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 4,
                                        g_prior = "hyper-g/n")
      # A grid that grows: 0:2 to c(0:2, 4) within a basis of 4.
      space_g <- quillmoor::model_space(y ~ x1 + x2, d, degrees = 0:2, basis_dim = 4,
                                        grow = TRUE)
      # (x1 wants more degrees than the grid has: its warning is expected.)
      utils::capture.output(models <- suppressWarnings(quillmoor::search_exhaustive(space_n)))
      configs <- quillmoor:::enumerate_models(space)
      # A binary response on the same covariates for the generalised targets.
      d$yb <- rbinom(n, 1, stats::plogis(2 * d$x1 - 1 + d$x3))
      glm_space <- quillmoor::model_space(
        yb ~ x1 + x2 + x3, d, family = stats::binomial(), degrees = 0:3, basis_dim = 4,
        control = quillmoor::glm_options(n_gauss_hermite = 5, verbose = FALSE))
      glm_space2 <- quillmoor::model_space(
        yb ~ x1 + x2, d, family = stats::binomial(), degrees = 0:2, basis_dim = 4,
        control = quillmoor::glm_options(n_gauss_hermite = 5, verbose = FALSE))
      glm_configs <- quillmoor:::enumerate_models(glm_space)
      # A factor whose contrast columns enter together.
      d$f <- factor(rep(c("a", "b", "c"), length.out = n))
      space_f <- quillmoor::model_space(y ~ x1 + f, d, degrees = 0:2, basis_dim = 4)
      glm_space_f <- quillmoor::model_space(
        yb ~ x1 + f, d, family = stats::binomial(), degrees = 0:2, basis_dim = 4,
        control = quillmoor::glm_options(n_gauss_hermite = 5, verbose = FALSE))
      cache <<- list(
        space_f = space_f, data_f = space_f$data,
        dense_f = with_tcrossprod(space_f$data), glm_data_f = glm_space_f$data,
        frame = d, space = space, space_n = space_n, space_g = space_g, models = models,
        data = space$data, dense = with_tcrossprod(space$data),
        configs = configs[seq(1, nrow(configs), by = 3), , drop = FALSE],
        glm_space = glm_space, glm_space2 = glm_space2, glm_data = glm_space$data,
        glm_computation = unclass(glm_space$computation),
        glm_configs = glm_configs[seq(1, nrow(glm_configs), by = 7), , drop = FALSE]
      )
      if (!is.null(seed)) assign(".Random.seed", seed, globalenv())
    }
    cache
  }
})

fuzz_targets <- function() {
  targets <- list(
    cpp_hyp2f1 = target(".External", "cpp_hyp2f1", function() list(1.5, 1, 2.5, c(-0.7, 0.3, 0.95))),
    cpp_log_hyp2f1_laplace = target(".External", "cpp_log_hyp2f1_laplace",
                                    function() list(24.5, 1, 3.5, c(0.5, 0.9))),
    cpp_logMargLikHypergn = target(".Call", "cpp_logMargLikHypergn", function() list(50L, 3L, 10, 5)),
    cpp_logBFhypergnRule = target(".Call", "cpp_logBFhypergnRule", function() list(50, 3, 0.5)),
    cpp_splineRho = target(".Call", "cpp_splineRho",
                           function() list(fixtures()$data$lambdas.list[[1]], c(0.5, 1.7, 2.2))),
    cpp_logBayesFactor = target(".Call", "cpp_logBayesFactor",
                                function() list(60, 3, c(0.1, 0.6, 0.99), "hyper-g/n", "integral")),
    cpp_exactFitResidual = target(".Call", "cpp_exactFitResidual", function() list()),
    cpp_centredDesign = target(".Call", "cpp_centredDesign", function() {
      d <- fixtures()$data
      list(list(d$y, cbind(d$y, -d$y)), d$nObs, seq(0.5, 2, length.out = d$nObs))
    }),
    cpp_logZDensityNormal = target(".Call", "cpp_logZDensityNormal",
                                   function() list(c(-2, 0, 3.5), 60, 3, 0.4, "hyper-g")),
    cpp_logMargLik = target(".Call", "cpp_logMargLik",
                            function() list(c(2, 1, 0), fixtures()$data)),
    cpp_calculateModel = target(".Call", "cpp_calculateModel",
                                function() list(c(3, 0, 1), fixtures()$dense)),
    cpp_exhaustive = target(".Call", "cpp_exhaustive",
                            function() list(fixtures()$dense, "dependent", fixtures()$configs[1:6, ])),
    cpp_exhaustive2 = target(".Call", "cpp_exhaustive2",
                             function() list(fixtures()$data, "dep.linear", fixtures()$configs)),
    cpp_stochSearch = target(".Call", "cpp_stochSearch", function() list(
      fixtures()$data, "independent",
      list(startModel = c(0, 1, 0), chainlength = 40L, nCache = 15L, nModels = 5L))),
    cpp_searchExhaustive = target(".Call", "cpp_searchExhaustive", function() list(
      "normal", fixtures()$data, "dependent", fixtures()$configs, NULL, FALSE)),
    cpp_searchExhaustive_glm = target(".Call", "cpp_searchExhaustive", function() list(
      "glm", fixtures()$glm_data, "dependent", fixtures()$glm_configs[1:4, , drop = FALSE],
      fixtures()$glm_computation, FALSE)),
    cpp_searchStochastic = target(".Call", "cpp_searchStochastic", function() list(
      "normal", fixtures()$data, "independent",
      list(startModel = c(0, 1, 0), chainlength = 40L, nCache = 15L, nModels = 5L), NULL, FALSE)),
    cpp_searchStochastic_glm = target(".Call", "cpp_searchStochastic", function() list(
      "glm", fixtures()$glm_data, "independent",
      list(startModel = c(0, 1, 0), chainlength = 15L, nCache = 10L, nModels = 5L),
      fixtures()$glm_computation, FALSE)),
    cpp_aggregateModelsTable = target(".Call", "cpp_aggregateModelsTable", function() {
      cfg <- fixtures()$configs
      list(lapply(seq_len(ncol(cfg)), function(j) cfg[, j]),
           rep(1 / nrow(cfg), nrow(cfg)), 2L)
    }),
    hyp2f1 = target("R", "hyp2f1", function() list(a = 1, b = 1, c = 2, x = c(-2, 0.5, 0.99))),
    log_hyp2f1_laplace = target("R", "log_hyp2f1_laplace",
                                function() list(a = 49.5, b = 1, c = 3.5, x = 0.95)),
    log_marg_lik_hypergn = target("R", "log_marg_lik_hypergn",
                                  function() list(n = 50, p = 3, S = 10, E = 5)),
    model_space = target("R", "model_space", function() list(
      formula = y ~ x1 + x2, data = fixtures()$frame, degrees = 0:3, basis_dim = 4,
      grow = TRUE)),
    log_marg_lik = target("R", "log_marg_lik",
                          function() list(space = fixtures()$space_n, config = c(2, 1))),
    search_exhaustive = target("R", "search_exhaustive",
                               function() list(space = fixtures()$space_n, model_prior = "exponential")),
    search_exhaustive_grown = target("R", "search_exhaustive", function() list(
      space = fixtures()$space_g, model_prior = "dependent", progress = FALSE)),
    search_stochastic_grown = target("R", "search_stochastic", function() list(
      space = fixtures()$space_g, chain_length = 30, n_models = 5, progress = FALSE)),
    search_stochastic = target("R", "search_stochastic", function() list(
      space = fixtures()$space, model_prior = "exponential", chain_length = 40,
      n_cache = 15, n_models = 5)),
    inclusion_probs = target("R", "inclusion_probs", function() list(models = fixtures()$models)),
    aggregate_models = target("R", "aggregate_models",
                              function() list(models = fixtures()$models, cap = 2)),
    # Generalised responses: marginal likelihood, searches and helpers.
    cpp_glmLogMargLik = target(".Call", "cpp_glmLogMargLik", function() list(
      c(2, 1, 0), fixtures()$glm_data, fixtures()$glm_computation)),
    cpp_glmExhaustive = target(".Call", "cpp_glmExhaustive", function() list(
      fixtures()$glm_data, "dependent", fixtures()$glm_configs[1:4, , drop = FALSE],
      fixtures()$glm_computation)),
    cpp_glmStochSearch = target(".Call", "cpp_glmStochSearch", function() list(
      fixtures()$glm_data, "independent",
      list(startModel = c(0, 1, 0), chainlength = 15L, nCache = 10L, nModels = 5L),
      fixtures()$glm_computation)),
    cpp_glmModelDiagnostics = target(".Call", "cpp_glmModelDiagnostics", function() list(
      c(3, 0, 1), fixtures()$glm_data, fixtures()$glm_computation)),
    cpp_glmIwls = target(".Call", "cpp_glmIwls",
                         function() list(c(2, 1, 1), fixtures()$glm_data, 3, 30L)),
    cpp_glmZDensity = target(".Call", "cpp_glmZDensity", function() list(
      c(1, 2, 0), fixtures()$glm_data, fixtures()$glm_computation, c(-1, 0, 2))),
    cpp_glmBenchIwls = target(".Call", "cpp_glmBenchIwls",
                              function() list(c(2, 0, 1), fixtures()$glm_data, 3, 2L)),
    cpp_linApproxDens = target(".Call", "cpp_linApproxDens", function() list(
      c(-2, -1, 0, 1.5), c(-3, -1, -0.5, -2), c(-1.5, 0.2, 3), 5)),
    cpp_glmGetSamples = target(".Call", "cpp_glmGetSamples", function() list(
      c(2, 1, 0), fixtures()$glm_data,
      list(samples = 10L, burnin = 5L, step = 2L, iterations = 25L, nIwlsIterations = 1L),
      fixtures()$glm_computation)),
    prior_hyperg = target("R", "prior_hyperg", function() list(a = 3)),
    prior_hypergn = target("R", "prior_hypergn", function() list(a = 4, n = 30)),
    prior_invgamma = target("R", "prior_invgamma", function() list(a = 0.01, b = 0.01)),
    prior_custom = target("R", "prior_custom",
                          function() list(log_dens = function(g) -2 * log1p(g))),
    glm_options = target("R", "glm_options", function() list(
      n_gauss_hermite = 4, higher_order_correction = TRUE, verbose = FALSE, debug = FALSE,
      screen_margin = 20)),
    gauss_hermite = target("R", "gauss_hermite", function() list(n = 6)),
    lin_approx_dens = target("R", "lin_approx_dens", function() list(
      args = c(-2, -1, 0, 1.5), log_dens = c(-3, -1, -0.5, -2), x = c(-1, 0.5),
      n_samples = 4)),
    model_space_glm = target("R", "model_space", function() list(
      formula = yb ~ x1 + x2, data = fixtures()$frame, family = stats::binomial(),
      degrees = 0:2, basis_dim = 4, g_prior = quillmoor::prior_invgamma(0.01, 0.01),
      control = quillmoor::glm_options(n_gauss_hermite = 3, verbose = FALSE))),
    log_marg_lik_glm = target("R", "log_marg_lik",
                              function() list(space = fixtures()$glm_space, config = c(2, 0, 1))),
    search_exhaustive_glm = target("R", "search_exhaustive", function() list(
      space = fixtures()$glm_space2, model_prior = "independent", progress = FALSE)),
    search_stochastic_glm = target("R", "search_stochastic", function() list(
      space = fixtures()$glm_space, chain_length = 15, n_cache = 10, n_models = 5,
      progress = FALSE)),
    sample_posterior = target("R", "sample_posterior", function() list(
      space = fixtures()$space, config = c(2, 1, 0), samples = 10, curve_points = 5)),
    sample_posterior_glm = target("R", "sample_posterior", function() list(
      space = fixtures()$glm_space, config = c(2, 0, 1), samples = 10, burnin = 5,
      curve_points = 5)),
    average_models = target("R", "average_models", function() list(
      models = fixtures()$models, space = fixtures()$space_n, top = 3, samples = 10,
      curve_points = 5)),
    reweight_models = target("R", "reweight_models", function() list(
      models = fixtures()$models, model_prior = "uniform")),
    coef_table = target("R", "coef_table", function() list(
      object = quillmoor::sample_posterior(fixtures()$space, c(2, 1, 0), samples = 10,
                                           curve_points = 5),
      level = 0.9, splines = TRUE)),
    predictive_draws = target("R", "predictive_draws", function() list(
      object = quillmoor::sample_posterior(fixtures()$glm_space, c(2, 0, 1), samples = 10,
                                           burnin = 5, curve_points = 5),
      newdata = fixtures()$frame[1:3, ])),
    # A grouped factor: two columns of X for one covariate.
    cpp_logMargLik_factor = target(".Call", "cpp_logMargLik",
                                   function() list(c(2, 1), fixtures()$data_f)),
    cpp_calculateModel_factor = target(".Call", "cpp_calculateModel",
                                       function() list(c(2, 1), fixtures()$dense_f)),
    cpp_searchExhaustive_factor = target(".Call", "cpp_searchExhaustive", function() list(
      "normal", fixtures()$data_f, "dependent", rbind(c(0, 1), c(1, 1), c(2, 0)), NULL, FALSE)),
    cpp_glmGetSamples_factor = target(".Call", "cpp_glmGetSamples", function() list(
      c(1, 1), fixtures()$glm_data_f,
      list(samples = 10L, burnin = 5L, step = 1L, iterations = 15L, nIwlsIterations = 1L),
      fixtures()$glm_computation)),
    sample_posterior_factor = target("R", "sample_posterior", function() list(
      space = fixtures()$space_f, config = c(2, 1), samples = 10, curve_points = 5)),
    cpp_streamRange = target(".Call", "cpp_streamRange", function() list(
      "normal", fixtures()$data, "dependent", c(3, 30), 7, NULL, NULL)),
    # Grids per covariate: x1 on 0, 1, 3; x2 linear-only (12 models).
    cpp_streamRange_grids = target(".Call", "cpp_streamRange", function() list(
      "normal", with_grids(fixtures()$data), "dep.linear", c(0, 12), 5, NULL, NULL)),
    cpp_searchStochastic_grids = target(".Call", "cpp_searchStochastic", function() list(
      "normal", with_grids(fixtures()$data), "dependent",
      list(startModel = c(3, 1, 0), chainlength = 40L, nCache = 15L, nModels = 5L), NULL, FALSE)),
    cpp_searchExhaustive_glm_grids = target(".Call", "cpp_searchExhaustive", function() list(
      "glm", with_grids(fixtures()$glm_data), "independent",
      matrix(c(0L, 3L, 1L, 0L, 1L, 0L, 1L, 0L, 1L), 3), fixtures()$glm_computation, FALSE)),
    # A smooth covariate beside a factor's two columns (the stack of spline
    # blocks with a grouped linear term).
    cpp_streamRange_factor = target(".Call", "cpp_streamRange", function() list(
      "normal", fixtures()$data_f, "dependent", c(0, 6), 3, NULL, NULL)),
    cpp_streamRange_floor = target(".Call", "cpp_streamRange", function() list(
      "normal", fixtures()$data, "dependent", c(0, 30), 4, NULL, c(-50, 7))),
    cpp_streamRange_glm = target(".Call", "cpp_streamRange", function() list(
      "glm", fixtures()$glm_data, "independent", c(0, 9), 4, fixtures()$glm_computation, NULL)),
    # Computation options with a screening reference: the ranges and rows
    # screen models.
    cpp_streamRange_screen = target(".Call", "cpp_streamRange", function() list(
      "glm", fixtures()$glm_data, "independent", c(0, 9), 4,
      modifyList(fixtures()$glm_computation, list(screenMargin = 2, screenReference = -30)),
      c(-40, 3))),
    # A range that reads its screening reference from a file, written
    # beforehand.
    cpp_streamRange_deferred = target(".Call", "cpp_streamRange", function() {
      file <- file.path(tempdir(), "quillmoor-fuzz-reference")
      writeLines("-30", file)
      list("glm", fixtures()$glm_data, "independent", c(0, 9), 4,
           modifyList(fixtures()$glm_computation,
                      list(screenMargin = 2, screenReferenceFile = file,
                           screenReferenceWait = 0.5)), NULL)
    }),
    cpp_streamPrepare = target(".Call", "cpp_streamPrepare", function() list(
      "normal", fixtures()$data, NULL)),
    cpp_streamPrepare_glm = target(".Call", "cpp_streamPrepare", function() list(
      "glm", fixtures()$glm_data, fixtures()$glm_computation)),
    # Ranges of data prepared once (for normal and generalised spaces).
    cpp_streamRange_prepared = target(".Call", "cpp_streamRange", function() list(
      "normal", .Call("cpp_streamPrepare", "normal", fixtures()$data, NULL,
                      PACKAGE = "quillmoor"),
      "dependent", c(3, 30), 7, NULL, NULL)),
    cpp_streamRange_prepared_glm = target(".Call", "cpp_streamRange", function() list(
      "glm", .Call("cpp_streamPrepare", "glm", fixtures()$glm_data,
                   fixtures()$glm_computation, PACKAGE = "quillmoor"),
      "independent", c(0, 9), 4,
      modifyList(fixtures()$glm_computation, list(screenMargin = 2, screenReference = -30)),
      NULL)),
    # Given configurations on data prepared once (the checks and rounds of a
    # grid that grows).
    cpp_searchExhaustive_prepared = target(".Call", "cpp_searchExhaustive", function() list(
      "normal", .Call("cpp_streamPrepare", "normal", fixtures()$data, NULL,
                      PACKAGE = "quillmoor"),
      "dependent", fixtures()$configs, NULL, FALSE)),
    cpp_searchExhaustive_prepared_glm = target(".Call", "cpp_searchExhaustive", function() list(
      "glm", .Call("cpp_streamPrepare", "glm", fixtures()$glm_data,
                   fixtures()$glm_computation, PACKAGE = "quillmoor"),
      "dependent", fixtures()$glm_configs[1:4, , drop = FALSE],
      fixtures()$glm_computation, FALSE)),
    cpp_screenReference = target(".Call", "cpp_screenReference", function() list(
      fixtures()$glm_data, "dependent", fixtures()$glm_computation, 5L)),
    cpp_searchExhaustive_screen = target(".Call", "cpp_searchExhaustive", function() list(
      "glm", fixtures()$glm_data, "dependent", fixtures()$glm_configs[1:4, , drop = FALSE],
      modifyList(fixtures()$glm_computation, list(screenMargin = 2, screenReference = Inf)),
      FALSE)),
    cpp_streamMerge = target(".Call", "cpp_streamMerge", function() {
      range <- function(r) {
        .Call("cpp_streamRange", "normal", fixtures()$data, "dependent", r, 5, NULL, NULL,
              PACKAGE = "quillmoor")
      }
      list(list(range(c(0, 10)), range(c(10, 11)), range(c(11, 30))), 6)
    }),
    # Results with meta masses of a space with a factor (radices 3 and 2),
    # one of them merged already, one of a range without models.
    cpp_streamMerge_meta = target(".Call", "cpp_streamMerge", function() {
      range <- function(r) {
        .Call("cpp_streamRange", "normal", fixtures()$data_f, "dependent", r, 3, NULL, NULL,
              PACKAGE = "quillmoor")
      }
      first <- .Call("cpp_streamMerge", list(range(c(0, 2)), range(c(2, 3))), 3,
                     PACKAGE = "quillmoor")
      list(list(first, range(c(3, 3)), range(c(3, 6))), 3)
    }),
    # Consecutive ranges in one call, merged into the merge of those before.
    cpp_streamRanges = target(".Call", "cpp_streamRanges", function() list(
      "normal", fixtures()$data, "dependent", c(3, 10, 10, 30), 7, NULL,
      .Call("cpp_streamRange", "normal", fixtures()$data, "dependent", c(0, 3), 7, NULL, NULL,
            PACKAGE = "quillmoor"))),
    cpp_streamRanges_factor = target(".Call", "cpp_streamRanges", function() list(
      "normal", .Call("cpp_streamPrepare", "normal", fixtures()$data_f, NULL,
                      PACKAGE = "quillmoor"),
      "dependent", c(0, 2, 6), 6, NULL, NULL)),
    cpp_streamRanges_glm = target(".Call", "cpp_streamRanges", function() list(
      "glm", fixtures()$glm_data, "independent", c(0, 4, 9), 4,
      modifyList(fixtures()$glm_computation, list(screenMargin = 2, screenReference = -30)),
      NULL)),
    cpp_decodeModels = target(".Call", "cpp_decodeModels", function() list(
      c(0, 5, 11), list(c(0L, 1L, 3L), 0:1, 0:1), FALSE)),
    cpp_decodeModels_columns = target(".Call", "cpp_decodeModels", function() list(
      c(0, 5, 11), list(c(0L, 1L, 3L), 0:1, 0:1), TRUE)),
    cpp_setAccumulatorSkips = target(".Call", "cpp_setAccumulatorSkips", function() list(TRUE))
  )
  # The probes of the tests and benchmarks are compiled into test builds only.
  probes <- c("cpp_glmModelDiagnostics", "cpp_glmIwls", "cpp_glmZDensity", "cpp_glmBenchIwls",
              "cpp_setAccumulatorSkips")
  test_build <- requireNamespace("quillmoor", quietly = TRUE) &&
    is.loaded("run_testthat_tests", PACKAGE = "quillmoor")
  if (!test_build) targets <- targets[!vapply(targets, `[[`, "", "name") %in% probes]
  targets
}

# Calls target t with the argument list args.
call_target <- function(t, args) {
  switch(t$interface,
         ".Call" = do.call(.Call, c(list(t$name), args, list(PACKAGE = "quillmoor"))),
         ".External" = do.call(.External, c(list(t$name), args, list(PACKAGE = "quillmoor"))),
         "R" = do.call(getExportedValue("quillmoor", t$name), args))
}

# Call number id of a run with this seed: the same id always gives the same
# target and mutations (mutate.R). Ids 0, -1, ... are the valid lists of the
# first, second, ... target.
make_call <- function(targets, seed, id) {
  if (id <= 0) {
    t <- targets[[-id + 1]]
    return(list(target = t, args = t$args(), what = "valid"))
  }
  set.seed(seed * 1e6 + id)
  t <- targets[[sample.int(length(targets), 1)]]
  m <- mutate_args(t$args())
  list(target = t, args = m$args, what = m$what)
}
