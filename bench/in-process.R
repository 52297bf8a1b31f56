# search_exhaustive() in the user's process against the native call alone
# on the same models: one range over the whole space, data prepared inside
# the call. The search runs its ranges in a few native calls (a small space
# in one), each walking its ranges as one and merging them there.
#
#   Rscript --vanilla bench/in-process.R [reps]
#
# With R_LIBS naming another library (a build of another commit), the same
# figures for that build.
#
# Cases: 2^16 linear models (16 covariates, degrees 0:1) at n = 500, 1e5
# and 1e6; an additive space of 5^5 models (5 smooth covariates, degrees
# 0:4, basis_dim 8) at n = 5000, and the same data on the default grid,
# which grows (to 0:4 for four covariates and c(0:4, 6, 8) for V1). The
# hyper-g/n prior, the uniform model prior, every model returned. Each figure is the fastest of `reps` runs
# (default 3) after one run to warm up; the estimate is what the search
# works out from the ranges it times in the middle of the space (whether or
# not it announces it). "no probes" is the same search without the check of
# a binding top degree, which evaluates models outside the space (a few per
# covariate whose top degree holds most of the mass, at a wider degree) and
# so is not part of "the same models". "probes_s" is what the native code
# takes for the models the check evaluates (each check's moved models in
# one call on the space with their next degrees, as the search evaluates
# them), and "ratio_same" the search against the native call on the final
# grids' space plus those probes: the same models. A grown search is timed
# against the native call on the space of its final grids.
suppressPackageStartupMessages(library(quillmoor))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0L) as.integer(args[1L]) else 3L

fastest <- function(f) {
  f()
  min(vapply(seq_len(reps), function(i) {
    gc()
    t <- Sys.time()
    f()
    as.numeric(difftime(Sys.time(), t, units = "secs"))
  }, numeric(1)))
}

make_space <- function(kind, n) {
  set.seed(1)
  if (kind == "grown") {
    x <- matrix(runif(n * 5), n, 5)
    d <- as.data.frame(x)
    d$y <- sin(2 * pi * x[, 1]) + x[, 2]^2 + rnorm(n, sd = 0.5)
    return(model_space(y ~ ., d, basis_dim = 8, g_prior = "hyper-g/n"))
  }
  if (kind == "linear") {
    x <- matrix(rnorm(n * 16), n, 16)
    d <- as.data.frame(x)
    d$y <- drop(x[, 1:4] %*% c(0.5, -0.3, 0.2, 0.1)) + rnorm(n)
    model_space(y ~ ., d, degrees = 0:1, g_prior = "hyper-g/n")
  } else {
    x <- matrix(runif(n * 5), n, 5)
    d <- as.data.frame(x)
    d$y <- sin(2 * pi * x[, 1]) + x[, 2]^2 + rnorm(n, sd = 0.5)
    model_space(y ~ ., d, degrees = 0:4, basis_dim = 8, g_prior = "hyper-g/n")
  }
}

cases <- list(list("linear", 500), list("linear", 1e5), list("linear", 1e6),
              list("additive", 5000), list("grown", 5000))
Q <- asNamespace("quillmoor")

# The checks of the top degree a search makes: the probe of each (its space
# and moved models), collected while the search runs once; NA for a build
# that does not check them so.
search_probes <- function(space) {
  probes <- list()
  if (!exists("top_degree_probe", envir = Q, inherits = FALSE)) {
    return(list(models = suppressWarnings(search_exhaustive(space, model_prior = "uniform",
                                                            progress = FALSE)),
                probes = NA))
  }
  original <- Q$top_degree_probe
  utils::assignInNamespace("top_degree_probe", function(...) {
    checked <- original(...)
    if (!is.null(checked$probe)) probes[[length(probes) + 1L]] <<- checked$probe
    checked
  }, "quillmoor")
  on.exit(utils::assignInNamespace("top_degree_probe", original, "quillmoor"))
  models <- suppressWarnings(search_exhaustive(space, model_prior = "uniform",
                                               progress = FALSE))
  list(models = models, probes = probes)
}
rows <- lapply(cases, function(case) {
  space <- make_space(case[[1L]], case[[2L]])
  run <- search_probes(space)
  final <- Q$models_space(run$models, space)
  size <- Q$space_size(final)
  native <- fastest(function() {
    Q$native_stream_range("normal", final$data, "uniform", c(0, size), size)
  })
  probes <- if (identical(run$probes, NA)) NA else if (length(run$probes) == 0L) 0 else
    fastest(function() {
    for (probe in run$probes) {
      Q$native_search_exhaustive("normal", probe$space$data, "uniform", probe$configs)
    }
  })
  search <- fastest(function() suppressWarnings(search_exhaustive(
    space, model_prior = "uniform", progress = FALSE)))
  no_probes <- if (case[[1L]] == "grown") NA else {
    fastest(function() suppressWarnings(Q$search_enumerate(space, "uniform", 10000, NULL,
                                                           FALSE, NULL, warn_top = FALSE)))
  }
  # The estimate a search in this process works out from its range in the
  # middle (the same search, run once more); of a grown search, that of its
  # first round.
  estimate <- Q$stream_search(space, "uniform", Q$space_size(space), NULL, FALSE,
                              NULL)$estimate
  data.frame(space = case[[1L]], n = format(case[[2L]], scientific = FALSE),
             models = size, native_s = native, search_s = search,
             ratio = search / native, probes_s = probes,
             ratio_same = search / (native + probes), no_probes_s = no_probes,
             no_probes_ratio = no_probes / native,
             estimate_s = if (is.null(estimate)) NA else estimate)
})
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
