# Speed benchmark of the searches for normal responses.
#
#   Rscript bench/normal-search.R      (from the repository root; or `make bench`)
#
# (a) Exhaustive enumeration of linear models: models per second of
#     cpp_exhaustive2 on all 2^15 models of UScrime and all 2^20 models of a
#     simulated n = 500 problem, side by side with bas.lm of the BAS package
#     on the same enumeration (hyper-g, a = 4, flat model prior), and whether
#     the two agree on the best model and the posterior probabilities.
# (b) Exhaustive enumeration of 6^4 = 1296 additive models (four smooth
#     covariates, degrees 0:5, basis_dim 10) at n = 1000 and n = 10000: the
#     time per model should not depend on n, because every model is evaluated
#     from cross-products formed once per data set.
# (c) The same space at n = 1000 through cpp_exhaustive, which factors an
#     n x n covariance for every spline model.
# (d) Iterations per second of the Metropolis-Hastings chain (cpp_stochSearch)
#     on a 12-covariate space of smooth and linear-only covariates.
#
# Times are elapsed (wall-clock) seconds, the median of several repetitions;
# calls shorter than a quarter of a second are repeated in batches and the
# batch time divided. Every measurement runs in a forked copy of this process,
# so that its peak resident set size (VmHWM) is its own and not what an
# earlier measurement left behind; R's own heap peak (gc "max used") is
# reported too. Measurements that are compared with each other (quillmoor and
# BAS in (a), the two sample sizes in (b)) are taken in turn over several
# rounds and their ratios formed within a round, because the speed of a shared
# machine drifts over a run. The progress bars of the native searches go to
# the null device while timed.
#
# BAS is installed from CRAN into bench/.lib-bench when missing; it is used
# here only, never by the package. Set QUILLMOOR_BENCH_BAS=false to skip it.

# ---- Set-up -------------------------------------------------------------------

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/normal-search.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
if (!requireNamespace("quillmoor", quietly = TRUE)) {
  stop("quillmoor is not installed in ", lib, ": run `make install` (or `make bench`) first")
}
if (!requireNamespace("MASS", quietly = TRUE)) {
  stop("the benchmark needs MASS (for UScrime)")
}
suppressPackageStartupMessages(library(quillmoor))

source(file.path(root, "bench", "bas-setup.R"))

# ---- Measuring ----------------------------------------------------------------

# The process's resident set size and its peak (VmRSS, VmHWM) in MiB.
status_mib <- function(field) {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
# Writing 5 to clear_refs (Linux) sets the peak back to the current size.
reset_peak <- function() {
  invisible(gc(reset = TRUE))
  invisible(tryCatch(cat("5", file = "/proc/self/clear_refs"), error = function(e) NULL,
                     warning = function(w) NULL))
}
heap_peak_mib <- function() sum(gc()[, 6L])  # "max used" of Ncells and Vcells, in Mb

# fun() in a forked child whose value comes back; inline where there is no fork.
isolated <- function(fun) {
  if (.Platform$OS.type != "unix") return(fun())
  job <- parallel::mcparallel(fun(), silent = FALSE)
  value <- parallel::mccollect(job)[[1L]]
  if (inherits(value, "try-error")) stop("a benchmark child failed: ", value)
  if (is.null(value)) stop("a benchmark child died without a result")
  value
}

# Runs fun() with its console output sent to the null device and its warnings
# counted and muffled; returns the value with the attribute "warnings".
quiet <- function(fun) {
  n_warn <- 0L
  sink(nullfile())
  on.exit(sink())
  value <- withCallingHandlers(fun(), warning = function(w) {
    n_warn <<- n_warn + 1L
    invokeRestart("muffleWarning")
  })
  attr(value, "warnings") <- n_warn
  value
}

elapsed <- function() proc.time()[["elapsed"]]

# Median elapsed seconds of fun() over `reps` repetitions. A call shorter than
# `min_batch` seconds is repeated in batches long enough to time; the first
# call is a warm-up unless it took over a second (then it is the first
# repetition). Also the peak memory over all of it, the warnings of one call
# and the first call's value.
measure <- function(fun, reps = 5L, min_batch = 0.25) {
  reset_peak()
  t0 <- elapsed()
  value <- quiet(fun)
  first <- elapsed() - t0
  times <- numeric(0)
  if (first > 1) times <- first
  batch <- if (first >= min_batch) 1L else as.integer(ceiling(min_batch / max(first, 1e-4)))
  while (length(times) < reps) {
    t0 <- elapsed()
    for (i in seq_len(batch)) quiet(fun)
    times <- c(times, (elapsed() - t0) / batch)
  }
  list(value = value, seconds = stats::median(times), reps = reps, batch = batch,
       warnings = attr(value, "warnings"), peak_rss = status_mib("VmHWM"),
       heap = heap_peak_mib())
}

# A measurement without its value, to send back from a child.
timing <- function(m, count, unit, what) {
  m$value <- NULL
  c(m, list(count = count, unit = unit, what = what))
}

# The measurements of `children` (functions that each return a timing) taken
# in turn, each in its own fork, for `n_rounds` rounds: a drift of the
# machine's speed then affects all of them alike, and ratios are formed
# within a round. Per measurement: the median seconds over the rounds, every
# round's seconds, and the largest peaks.
alternate <- function(children, n_rounds) {
  per_round <- lapply(seq_len(n_rounds), function(r) lapply(children, isolated))
  out <- lapply(names(children), function(k) {
    ts <- lapply(per_round, `[[`, k)
    t <- ts[[1L]]
    t$round_seconds <- vapply(ts, `[[`, numeric(1), "seconds")
    t$seconds <- stats::median(t$round_seconds)
    t$reps <- sum(vapply(ts, `[[`, numeric(1), "reps"))
    t$peak_rss <- max(vapply(ts, `[[`, numeric(1), "peak_rss"))
    t$heap <- max(vapply(ts, `[[`, numeric(1), "heap"))
    t
  })
  names(out) <- names(children)
  out
}

# ---- Printing -----------------------------------------------------------------

results <- list()
report <- function(section, case, t) {
  rate <- t$count / t$seconds
  results[[length(results) + 1L]] <<- data.frame(
    section = section, case = case, what = t$what, count = t$count,
    seconds = t$seconds, rate = rate, unit = t$unit, us_each = 1e6 * t$seconds / t$count,
    reps = t$reps, peak_rss_mib = t$peak_rss, heap_mib = t$heap, warnings = t$warnings,
    stringsAsFactors = FALSE)
  cat(sprintf("  %-40s %9.4f s %11s %-12s %10.2f us each | peak RSS %6.0f MiB, R heap %6.0f MiB%s\n",
              t$what, t$seconds, format(round(rate), big.mark = ",", scientific = FALSE),
              t$unit, 1e6 * t$seconds / t$count, t$peak_rss, t$heap,
              if (t$warnings > 0) sprintf(" [%d warnings]", t$warnings) else ""))
  invisible(rate)
}
heading <- function(...) cat("\n== ", ..., " ==\n", sep = "")

all_configs <- function(levels_per_cov) {
  grid <- as.matrix(expand.grid(levels_per_cov, KEEP.OUT.ATTRS = FALSE))
  storage.mode(grid) <- "integer"
  unname(grid)
}

# "flat" names none of the package's model priors, so every model gets log
# prior 0: the uniform model prior that BAS is given in (a).
exhaustive2 <- function(data, configs, model_prior = "flat") {
  .Call("cpp_exhaustive2", data, model_prior, configs, PACKAGE = "quillmoor")
}

cat("quillmoor benchmark: searches for normal responses\n")
cat(sprintf("date %s | nproc %s | %s | quillmoor %s | BAS %s\n",
            format(Sys.time(), "%Y-%m-%d %H:%M"), parallel::detectCores(),
            R.version.string, utils::packageVersion("quillmoor"),
            if (use_bas) as.character(utils::packageVersion("BAS", lib.loc = bas_paths))
            else "not used"))
cpu <- grep("^model name", tryCatch(readLines("/proc/cpuinfo"), error = function(e) ""),
            value = TRUE)
cat("CPU:", if (length(cpu)) sub("^model name\\s*:\\s*", "", cpu[1L]) else "unknown",
    "| BLAS:", extSoftVersion()[["BLAS"]], "\n")
cat(sprintf(paste0("Measurements run one at a time, each in a fork of this process, ",
                   "whose resident size is %.0f MiB.\n"), status_mib("VmRSS")))
t_start <- elapsed()

# ---- (a) Linear models: quillmoor against bas.lm ---------------------------------

# UScrime: log response, the logs of all covariates but the indicator So,
# which enters as it is (a log of 0/1 is not defined): 15 covariates.
uscrime <- function() {
  d <- MASS::UScrime
  out <- data.frame(y = log(d$y))
  for (v in setdiff(names(d), "y")) out[[v]] <- if (v == "So") d[[v]] else log(d[[v]])
  out
}

# n = 500, 20 covariates with AR(1) correlation 0.3, four true effects.
simulated_linear <- function(n = 500, p = 20) {
  set.seed(20240501)
  X <- matrix(stats::rnorm(n * p), n, p) %*% chol(0.3^abs(outer(1:p, 1:p, "-")))
  colnames(X) <- sprintf("x%02d", 1:p)
  y <- 1 + X[, 1] - 0.7 * X[, 2] + 0.5 * X[, 5] + 0.3 * X[, 9] + stats::rnorm(n)
  data.frame(y = y, X)
}

linear_space <- function(d) model_space(y ~ ., d, smooth = FALSE, g_prior = "hyper-g")

run_bas <- function(d) {
  BAS::bas.lm(y ~ ., data = d, prior = "hyper-g", alpha = 4,
              modelprior = BAS::uniform(), method = "deterministic",
              n.models = 2^(ncol(d) - 1L))
}

# Our row of the expand.grid enumeration (first covariate fastest) for each of
# BAS's models, given as 0-based column indices with 0 the intercept.
bas_rows <- function(which) {
  vapply(which, function(w) {
    w <- w[w > 0]
    1 + sum(2^(w - 1))
  }, numeric(1))
}

# Both packages on the same data, untimed, matched model by model.
agreement <- function(d) {
  p <- ncol(d) - 1L
  configs <- all_configs(rep(list(0:1), p))
  ours <- quiet(function() exhaustive2(linear_space(d)$data, configs))
  fit <- quiet(function() run_bas(d))
  stopifnot(identical(fit$namesx[-1L], names(d)[-1L]))
  rows <- bas_rows(fit$which)
  best_ours <- which(configs[which.max(ours$post), ] == 1L)
  best_bas <- fit$which[[which.max(fit$postprobs)]]
  best_bas <- best_bas[best_bas > 0]
  null_row <- match(1, rows)
  list(complete = length(rows) == 2^p && !anyDuplicated(rows),
       best_ours = names(d)[-1L][best_ours], best_bas = names(d)[-1L][best_bas],
       same_best = identical(as.integer(best_ours), as.integer(best_bas)),
       post_ours = max(ours$post), post_bas = max(fit$postprobs),
       d_post = max(abs(ours$post[rows] - fit$postprobs)),
       d_logbf = max(abs((ours$logMargLik[rows] - ours$logMargLik[1L]) -
                           (fit$logmarg - fit$logmarg[null_row]))))
}

agreements <- list()
ratios <- list()
linear_case <- function(label, make_data, reps_ours, reps_bas, n_rounds = 3L) {
  d <- make_data()
  p <- ncol(d) - 1L
  n_models <- 2^p
  cat(sprintf("\n%s: n = %d, %d covariates, %s models (%d rounds)\n", label, nrow(d), p,
              format(n_models, big.mark = ","), n_rounds))

  children <- list(
    native = function() {
      space <- linear_space(d)
      configs <- all_configs(rep(list(0:1), p))
      timing(measure(function() exhaustive2(space$data, configs), reps = reps_ours),
             n_models, "models/s", "quillmoor cpp_exhaustive2")
    },
    # The same through the package's R functions, from the data frame on:
    # space, enumeration, validation, search and the sorted models table. The
    # "independent" prior is flat when every covariate is linear-only.
    wrapper = function() {
      timing(measure(function() {
        search_exhaustive(linear_space(d), model_prior = "independent",
                          models = all_configs(rep(list(0:1), p)))
      }, reps = reps_ours), n_models, "models/s", "quillmoor R functions, end to end")
    })
  if (use_bas) {
    children$bas <- function() {
      loadNamespace("BAS", lib.loc = bas_paths)
      timing(measure(function() run_bas(d), reps = reps_bas), n_models, "models/s",
             "BAS bas.lm, deterministic")
    }
  }
  res <- alternate(children, n_rounds)
  for (k in names(res)) report("a", label, res[[k]])
  if (!use_bas) return(invisible(NULL))
  r_native <- res$bas$round_seconds / res$native$round_seconds
  r_wrap <- res$bas$round_seconds / res$wrapper$round_seconds
  ratios[[label]] <<- c(native = stats::median(r_native), wrapper = stats::median(r_wrap))
  cat(sprintf(paste0("  quillmoor / BAS in models per second, median of the rounds: %.2f native ",
                     "call (rounds %s), %.2f end to end (rounds %s)\n"),
              stats::median(r_native), paste(sprintf("%.2f", r_native), collapse = " "),
              stats::median(r_wrap), paste(sprintf("%.2f", r_wrap), collapse = " ")))
  ag <- isolated(function() {
    loadNamespace("BAS", lib.loc = bas_paths)
    agreement(d)
  })
  agreements[[label]] <<- ag
  cat(sprintf("  BAS enumerated every model once: %s\n", if (ag$complete) "yes" else "NO"))
  cat(sprintf("  best model: quillmoor {%s}, BAS {%s}: %s (posterior %.6f and %.6f)\n",
              paste(ag$best_ours, collapse = ", "), paste(ag$best_bas, collapse = ", "),
              if (ag$same_best) "the same" else "DIFFERENT", ag$post_ours, ag$post_bas))
  cat(sprintf("  max |posterior probability difference| over all models: %.2e\n", ag$d_post))
  cat(sprintf("  max |difference of log Bayes factors against the null model|: %.2e\n",
              ag$d_logbf))
  invisible(NULL)
}

heading("(a) All linear models, hyper-g (a = 4), flat model prior")
section_start <- elapsed()
linear_case("UScrime", uscrime, reps_ours = 5L, reps_bas = 5L)
linear_case("simulated", simulated_linear, reps_ours = 1L, reps_bas = 1L)
cat(sprintf("  (section time %.0f s)\n", elapsed() - section_start))

# ---- (b) Additive models: time per model against n -------------------------------

simulated_smooth <- function(n) {
  set.seed(20240502)
  x <- matrix(stats::runif(n * 4), n, 4)
  colnames(x) <- paste0("x", 1:4)
  y <- sin(2 * pi * x[, 1]) + 0.5 * x[, 2] + 2 * (x[, 3] - 0.5)^2 + stats::rnorm(n, sd = 0.5)
  data.frame(y = y, x)
}
smooth_space <- function(n, g) {
  model_space(y ~ ., simulated_smooth(n), degrees = 0:5, basis_dim = 10, g_prior = g)
}
smooth_configs <- all_configs(rep(list(0:5), 4))
# The enumeration 20 times over: the difference to one pass is the time of
# 19 x 1296 model evaluations, free of the per-call data unpacking.
copies <- 20L
smooth_configs_rep <- smooth_configs[rep(seq_len(nrow(smooth_configs)), copies), ]

heading("(b) All 6^4 = 1296 models of four smooth covariates (degrees 0:5, basis_dim 10)")
cat("The two sample sizes are measured in turn, 5 rounds; net times and ratios are per round.\n")
section_start <- elapsed()
per_model <- list()
n_ratio <- list()
for (g in c("hyper-g/n", "hyper-g")) {
  children <- list()
  for (n in c(1000L, 10000L)) {
    local({
      n <- n
      g <- g
      # Unpacking the data and forming the cross-products: a one-model call.
      children[[paste("setup", n)]] <<- function() {
        space <- smooth_space(n, g)
        timing(measure(function() exhaustive2(space$data, smooth_configs[1L, , drop = FALSE],
                                              "dependent"), reps = 3L),
               1, "calls/s", "data unpacking (one-model call)")
      }
      children[[paste("one", n)]] <<- function() {
        space <- smooth_space(n, g)
        timing(measure(function() exhaustive2(space$data, smooth_configs, "dependent"),
                       reps = 3L),
               nrow(smooth_configs), "models/s", "cpp_exhaustive2, all 1296")
      }
      children[[paste("many", n)]] <<- function() {
        space <- smooth_space(n, g)
        timing(measure(function() exhaustive2(space$data, smooth_configs_rep, "dependent"),
                       reps = 3L),
               nrow(smooth_configs_rep), "models/s",
               sprintf("cpp_exhaustive2, all 1296 x %d", copies))
      }
    })
  }
  res <- alternate(children, 5L)
  net <- list()
  for (n in c(1000L, 10000L)) {
    cat(sprintf("\nn = %d, g prior %s\n", n, g))
    case <- sprintf("n=%d %s", n, g)
    for (k in c("setup", "one", "many")) report("b", case, res[[paste(k, n)]])
    net[[as.character(n)]] <- 1e6 * (res[[paste("many", n)]]$round_seconds -
                                       res[[paste("one", n)]]$round_seconds) /
      ((copies - 1) * nrow(smooth_configs))
    cat(sprintf("  per model, net of the data unpacking: %.2f us (median; rounds %s)\n",
                stats::median(net[[as.character(n)]]),
                paste(sprintf("%.2f", net[[as.character(n)]]), collapse = " ")))
    per_model[[paste(g, n)]] <- c(
      whole = 1e6 * res[[paste("one", n)]]$seconds / nrow(smooth_configs),
      net = stats::median(net[[as.character(n)]]))
  }
  whole <- res[["one 10000"]]$round_seconds / res[["one 1000"]]$round_seconds
  ratio <- net[["10000"]] / net[["1000"]]
  n_ratio[[g]] <- stats::median(ratio)
  cat(sprintf(paste0("  %s: time per model at n = 10000 over n = 1000, median of the rounds: ",
                     "%.2f net (rounds %s); %.2f for one pass with the unpacking\n"),
              g, stats::median(ratio), paste(sprintf("%.2f", ratio), collapse = " "),
              stats::median(whole)))
}
cat(sprintf("  (section time %.0f s)\n", elapsed() - section_start))

# ---- (c) The n x n variant on the space of (b) at n = 1000 -----------------------

heading("(c) cpp_exhaustive (n x n covariance per spline model), n = 1000, hyper-g/n")
section_start <- elapsed()
dense <- isolated(function() {
  exhaustive_dense <- function(data, configs) {
    .Call("cpp_exhaustive", data, "dependent", configs, PACKAGE = "quillmoor")
  }
  space <- smooth_space(1000L, "hyper-g/n")
  data <- space$data
  t0 <- elapsed()
  data$Z.tcrossprod.list <- lapply(data$Z.list, tcrossprod)
  t_tcross <- elapsed() - t0
  mib_tcross <- as.numeric(utils::object.size(data$Z.tcrossprod.list)) / 2^20
  # One spline model first, to see whether the whole space fits in two minutes.
  probe <- measure(function() exhaustive_dense(data, smooth_configs[3L, , drop = FALSE]),
                   reps = 3L)
  estimate <- probe$seconds * nrow(smooth_configs)
  if (estimate <= 120) {
    rows <- seq_len(nrow(smooth_configs))
  } else {
    k <- max(12L, min(nrow(smooth_configs), as.integer(20 / probe$seconds)))
    rows <- unique(round(seq(1, nrow(smooth_configs), length.out = k)))
  }
  m <- measure(function() exhaustive_dense(data, smooth_configs[rows, , drop = FALSE]),
               reps = 1L)
  reference <- quiet(function() exhaustive2(space$data, smooth_configs, "dependent"))
  list(t_tcross = t_tcross, mib_tcross = mib_tcross, estimate = estimate, rows = rows,
       timing = timing(m, length(rows), "models/s",
                       sprintf("cpp_exhaustive, %d models", length(rows))),
       max_diff = max(abs(m$value$logMargLik - reference$logMargLik[rows])))
})
cat(sprintf("  forming Z.tcrossprod.list (4 matrices n x n): %.3f s, %.0f MiB\n",
            dense$t_tcross, dense$mib_tcross))
full <- length(dense$rows) == nrow(smooth_configs)
cat(sprintf("  one spline model takes %.3f s: all 1296 would take about %.0f s, so %s\n",
            dense$estimate / nrow(smooth_configs), dense$estimate,
            if (full) "all are timed" else
              sprintf("%d evenly spaced rows of the enumeration are timed", length(dense$rows))))
report("c", "n=1000 hyper-g/n", dense$timing)
full_dense <- dense$timing$seconds / length(dense$rows) * nrow(smooth_configs)
ours_1000 <- per_model[["hyper-g/n 1000"]][["whole"]] * nrow(smooth_configs) / 1e6
cat(sprintf("  all 1296 models: %s %.1f s, against %.3f s with cpp_exhaustive2 (%.0f times as long)\n",
            if (full) "measured" else "extrapolated", full_dense, ours_1000,
            full_dense / ours_1000))
cat(sprintf("  max |log marginal likelihood difference| to cpp_exhaustive2 on these models: %.2e\n",
            dense$max_diff))
cat(sprintf("  (section time %.0f s)\n", elapsed() - section_start))

# ---- (d) The Markov chain over a 12-covariate space -----------------------------

# 8 continuous covariates (may be smooth, degrees 0:4) and 4 binary ones
# (linear-only): 5^8 * 2^4 = 6,250,000 models.
simulated_mixed <- function(n = 500) {
  set.seed(20240503)
  x <- matrix(stats::runif(n * 8), n, 8)
  b <- matrix(stats::rbinom(n * 4, 1, 0.5), n, 4)
  colnames(x) <- paste0("x", 1:8)
  colnames(b) <- paste0("b", 1:4)
  y <- sin(2 * pi * x[, 1]) + exp(x[, 2]) + 0.8 * x[, 3] - 0.5 * x[, 4] +
    0.7 * b[, 1] + stats::rnorm(n, sd = 0.6)
  data.frame(y = y, x, b)
}

chain_length <- 100000L
heading(sprintf(paste0("(d) cpp_stochSearch, %s iterations: 12 covariates (8 may be smooth, ",
                       "degrees 0:4; 4 binary), n = 500, hyper-g/n"),
                format(chain_length, big.mark = ",")))
section_start <- elapsed()
chain <- isolated(function() {
  space <- model_space(y ~ ., simulated_mixed(), degrees = 0:4, basis_dim = 10)
  run <- function() {
    set.seed(1)
    # A cache large enough for every visited model: each is evaluated once.
    .Call("cpp_stochSearch", space$data, "dependent",
          list(startModel = numeric(12), chainlength = chain_length,
               nCache = chain_length + 1L, nModels = 10L),
          PACKAGE = "quillmoor")
  }
  m <- measure(run, reps = 3L)
  list(timing = timing(m, chain_length, "iterations/s",
                       sprintf("cpp_stochSearch, %d iterations", chain_length)),
       visited = attr(m$value, "numVisited"),
       best = paste(sprintf("%s=%g", space$covariates, m$value[[1L]]$configuration),
                    collapse = " "))
})
report("d", "n=500 hyper-g/n", chain$timing)
cat(sprintf("  distinct models evaluated (all kept in the cache): %d, %.1f us of chain time each\n",
            chain$visited, 1e6 * chain$timing$seconds / chain$visited))
cat("  best model of the chain:", chain$best, "\n")
cat(sprintf("  (section time %.0f s)\n", elapsed() - section_start))

# ---- Summary ------------------------------------------------------------------

heading("Summary")
table <- do.call(rbind, results)
show <- data.frame(
  section = table$section, case = table$case, what = table$what,
  seconds = signif(table$seconds, 4),
  rate = format(round(table$rate), big.mark = ",", scientific = FALSE),
  unit = table$unit, us_each = signif(table$us_each, 4),
  peak_RSS_MiB = round(table$peak_rss_mib), R_heap_MiB = round(table$heap_mib),
  warnings = table$warnings, stringsAsFactors = FALSE)
old <- options(width = 200)
print(show, right = FALSE, row.names = FALSE)
options(old)
if (use_bas) {
  for (case in c("UScrime", "simulated")) {
    cat(sprintf(paste0("(a) %s: quillmoor / BAS models per second %.2f (native call), ",
                       "%.2f (end to end); best model %s, max |posterior difference| %.1e\n"),
                case, ratios[[case]][["native"]], ratios[[case]][["wrapper"]],
                if (agreements[[case]]$same_best) "the same" else "DIFFERENT",
                agreements[[case]]$d_post))
  }
}
cat(sprintf("(b) time per model (net), n = 10000 over n = 1000: hyper-g/n %.2f, hyper-g %.2f\n",
            n_ratio[["hyper-g/n"]], n_ratio[["hyper-g"]]))
cat(sprintf("(c) n x n variant over cpp_exhaustive2 at n = 1000: %.0f times the time per model\n",
            full_dense / ours_1000))
cat(sprintf("(d) %s chain iterations per second\n",
            format(round(chain_length / chain$timing$seconds), big.mark = ",")))
cat(sprintf("Whole benchmark: %.0f s\n", elapsed() - t_start))
