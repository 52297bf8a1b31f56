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
      utils::capture.output(models <- quillmoor::search_exhaustive(space_n))
      configs <- quillmoor:::enumerate_models(space)
      cache <<- list(
        frame = d, space = space, space_n = space_n, models = models,
        data = space$data, dense = quillmoor:::with_tcrossprod(space$data),
        configs = configs[seq(1, nrow(configs), by = 3), , drop = FALSE]
      )
      if (!is.null(seed)) assign(".Random.seed", seed, globalenv())
    }
    cache
  }
})

fuzz_targets <- function() {
  list(
    cpp_hyp2f1 = target(".External", "cpp_hyp2f1", function() list(1.5, 1, 2.5, c(-0.7, 0.3, 0.95))),
    cpp_log_hyp2f1_laplace = target(".External", "cpp_log_hyp2f1_laplace",
                                    function() list(24.5, 1, 3.5, c(0.5, 0.9))),
    cpp_logMargLikHypergn = target(".Call", "cpp_logMargLikHypergn", function() list(50L, 3L, 10, 5)),
    cpp_logBFhypergnRule = target(".Call", "cpp_logBFhypergnRule", function() list(50, 3, 0.5)),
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
      formula = y ~ x1 + x2, data = fixtures()$frame, degrees = 0:3, basis_dim = 4)),
    log_marg_lik = target("R", "log_marg_lik",
                          function() list(space = fixtures()$space_n, config = c(2, 1))),
    search_exhaustive = target("R", "search_exhaustive",
                               function() list(space = fixtures()$space_n, model_prior = "dependent")),
    search_stochastic = target("R", "search_stochastic", function() list(
      space = fixtures()$space, model_prior = "dependent", chain_length = 40,
      n_cache = 15, n_models = 5)),
    inclusion_probs = target("R", "inclusion_probs", function() list(models = fixtures()$models)),
    aggregate_models = target("R", "aggregate_models",
                              function() list(models = fixtures()$models, cap = 2))
  )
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
