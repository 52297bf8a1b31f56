# The searches a user calls, against BAS on the same data and the same
# models, on one core (reference BLAS, no cluster), with the defaults a user
# gets: progress off, everything else as it comes, which for generalised
# models means glm_options() (the profile integration of z, observed
# information, the higher-order correction and no screening: screen_margin
# is Inf by default).
#
#   make install && Rscript bench/peer-compare.R                 # about 10-15 minutes
#   QUILLMOOR_PEER_PARTS=glm QUILLMOOR_PEER_ROUNDS=5 Rscript bench/peer-compare.R
#
# (1) Generalised linear models: every model of P linear covariates
#     (QUILLMOOR_PEER_GLM_P, default 6; degrees = 0:1), logit and Poisson,
#     n = 500, 5000, 50000. Ours: model_space() on the data frame and
#     search_exhaustive(model_prior = "uniform"), timed together (end to end)
#     and the search alone (the space built before the timing); theirs:
#     bas.glm with hyper-g/n (a = 4, the same n), a uniform model prior and
#     the deterministic enumeration of all 2^P models. Figures are models per
#     second and the ratio ours over theirs (target >= 1). Agreement: the
#     best model, the largest difference of the inclusion probabilities and
#     of the posterior probabilities, matched model by model (the two
#     approximations of the marginal likelihood differ). With
#     QUILLMOOR_PEER_BRUTE=1 also the log Bayes factor between our two best
#     models by the brute-force integral of the test suite (slow).
# (2) Normal linear models: all 2^16 models of 16 linear covariates, n = 500,
#     1e5 and 1e6 (QUILLMOOR_PEER_LM_N). Ours: model_space(degrees = 0:1,
#     hyper-g/n, a = 4) + search_exhaustive(model_prior = "uniform"), end to
#     end and the search alone; theirs: bas.lm with prior "hyper-g-n",
#     alpha = 4, a uniform model prior, deterministic enumeration of all
#     2^16 models. Figures are seconds and the ratio ours over theirs
#     (targets <= 0.3 at n = 500 and 1e5, <= 0.1 at 1e6). Agreement: the
#     same prior, so the inclusion and posterior probabilities should match.
#
# Every timed call runs in a fresh fork of this process (the data made and
# both packages loaded before the fork), so that no call finds what an
# earlier call left behind; the kinds of call of a case take turns in each
# round (ours end to end, theirs, ours search only, ...) and every figure is
# the median over QUILLMOOR_PEER_ROUNDS rounds (default 5; 3 at n >= 1e6). A
# call under half a second is repeated within its fork and the mean taken.
# The load of the machine (uptime) is printed before and after each case.
#
# BAS is installed from CRAN into bench/.lib-bench when missing; it is used
# here only, never by the package. QUILLMOOR_BENCH_BAS=false runs our side
# alone. Results also go to bench/results/peer-compare.rds.

# ---- Set-up -------------------------------------------------------------------

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/peer-compare.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
if (!requireNamespace("quillmoor", quietly = TRUE)) {
  stop("quillmoor is not installed in ", lib, ": run `make install` first")
}
suppressPackageStartupMessages(library(quillmoor))

source(file.path(root, "bench", "bas-setup.R"))
if (use_bas) invisible(loadNamespace("BAS", lib.loc = bas_paths))

env_list <- function(name, default) {
  value <- Sys.getenv(name, "")
  if (!nzchar(value)) return(default)
  strsplit(value, ",", fixed = TRUE)[[1L]]
}
parts <- env_list("QUILLMOOR_PEER_PARTS", c("glm", "lm"))
rounds_default <- as.integer(Sys.getenv("QUILLMOOR_PEER_ROUNDS", "5"))
glm_p <- as.integer(Sys.getenv("QUILLMOOR_PEER_GLM_P", "6"))
glm_ns <- as.numeric(env_list("QUILLMOOR_PEER_GLM_N", c(500, 5000, 50000)))
lm_ns <- as.numeric(env_list("QUILLMOOR_PEER_LM_N", c(500, 1e5, 1e6)))
lm_p <- 16L

elapsed <- function() proc.time()[["elapsed"]]
load_line <- function() {
  out <- tryCatch(system("uptime", intern = TRUE), error = function(e) "uptime: -")
  sub("^.*load average", "load average", out[1L])
}
commit <- tryCatch(system2("git", c("-C", shQuote(root), "rev-parse", "--short", "HEAD"),
                           stdout = TRUE, stderr = FALSE), error = function(e) "-")
dirty <- tryCatch(length(system2("git", c("-C", shQuote(root), "status", "--porcelain",
                                          "--untracked-files=no"),
                                 stdout = TRUE, stderr = FALSE)) > 0L,
                  error = function(e) FALSE)
cpu <- grep("^model name", tryCatch(readLines("/proc/cpuinfo"), error = function(e) ""),
            value = TRUE)

cat("quillmoor against BAS: the searches a user calls, one core\n")
cat(sprintf("date %s UTC | %s | quillmoor %s, commit %s%s | BAS %s\n",
            format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), R.version.string,
            utils::packageVersion("quillmoor"), commit, if (dirty) " (with local changes)" else "",
            if (use_bas) as.character(utils::packageVersion("BAS", lib.loc = bas_paths)) else
              "not used"))
cat("CPU:", if (length(cpu)) sub("^model name\\s*:\\s*", "", cpu[1L]) else "unknown",
    "| nproc", parallel::detectCores(), "| BLAS:", extSoftVersion()[["BLAS"]], "\n")
cat("load at the start:", load_line(), "\n")

# ---- Measuring ----------------------------------------------------------------

# fun() in a forked child whose value comes back.
isolated <- function(fun) {
  job <- parallel::mcparallel(fun(), silent = FALSE)
  value <- parallel::mccollect(job)[[1L]]
  if (inherits(value, "try-error")) stop("a benchmark child failed: ", value)
  if (is.null(value)) stop("a benchmark child died without a result")
  value
}

# Mean seconds of fun() in a fresh fork: one call, and if it took under
# `min_seconds`, more calls until they add up to that, all counted.
timed_call <- function(fun, min_seconds = 0.5) {
  isolated(function() {
    sink(nullfile())
    on.exit(sink())
    t0 <- elapsed()
    suppressWarnings(suppressMessages(fun()))
    total <- elapsed() - t0
    calls <- 1L
    while (total < min_seconds) {
      t0 <- elapsed()
      suppressWarnings(suppressMessages(fun()))
      total <- total + elapsed() - t0
      calls <- calls + 1L
    }
    c(seconds = total / calls, calls = calls)
  })
}

# The calls of `funs` in turn for `rounds` rounds: the seconds of every round
# (a matrix, one column per call) and the calls each fork made.
interleaved <- function(funs, rounds) {
  secs <- matrix(NA_real_, rounds, length(funs), dimnames = list(NULL, names(funs)))
  calls <- secs
  for (r in seq_len(rounds)) {
    for (k in names(funs)) {
      t <- timed_call(funs[[k]])
      secs[r, k] <- t[["seconds"]]
      calls[r, k] <- t[["calls"]]
    }
  }
  list(seconds = secs, calls = calls)
}

fmt_rounds <- function(x, digits = 3) paste(formatC(x, digits = digits, format = "g"),
                                            collapse = " ")

# Inclusion probabilities from a table of models: configurations (0/1 by
# column) and their posterior probabilities.
inclusion_of <- function(configs, post) drop(crossprod(configs > 0, post))

# BAS's models as a 0/1 configuration matrix over `covs` (its `which` gives
# each model's columns, 0-based with 0 the intercept, in the order of
# `namesx`), and the key of each configuration.
bas_configs <- function(fit, covs) {
  names_x <- fit$namesx[-1L]
  if (!setequal(names_x, covs)) stop("BAS names its covariates differently: ",
                                     paste(names_x, collapse = ", "))
  m <- matrix(0L, length(fit$which), length(covs), dimnames = list(NULL, covs))
  for (i in seq_along(fit$which)) {
    w <- fit$which[[i]]
    w <- w[w > 0]
    m[i, names_x[w]] <- 1L
  }
  m
}
config_key <- function(m) apply(m, 1L, paste, collapse = "")

# Ours and theirs matched model by model: the best model of each, the largest
# differences of the posterior and inclusion probabilities, and of the log
# Bayes factors against the null model.
agreement <- function(models, fit, covs) {
  ours <- as.matrix(models[covs])
  ours[] <- as.integer(ours > 0)
  theirs <- bas_configs(fit, covs)
  at <- match(config_key(theirs), config_key(ours))
  if (anyNA(at) || anyDuplicated(at) || length(at) != nrow(ours)) {
    stop("BAS did not return every model once")
  }
  post_ours <- models$post[at]
  post_bas <- fit$postprobs
  lml_ours <- models$logMargLik[at]
  null <- which(rowSums(theirs) == 0)
  inc_ours <- inclusion_of(ours, models$post)
  inc_bas <- inclusion_of(theirs, post_bas)
  best_ours <- covs[ours[which.max(models$post), ] > 0]
  best_bas <- covs[theirs[which.max(post_bas), ] > 0]
  list(best_ours = best_ours, best_bas = best_bas,
       same_best = setequal(best_ours, best_bas) && length(best_ours) == length(best_bas),
       post_best_ours = max(models$post), post_best_bas = max(post_bas),
       d_post = max(abs(post_ours - post_bas)),
       d_inc = max(abs(inc_ours - inc_bas[names(inc_ours)])),
       inc_ours = inc_ours, inc_bas = inc_bas[names(inc_ours)],
       d_logbf = max(abs((lml_ours - lml_ours[null]) - (fit$logmarg - fit$logmarg[null]))),
       worst = theirs[which.max(abs((lml_ours - lml_ours[null]) -
                                      (fit$logmarg - fit$logmarg[null]))), ],
       logbf_ours = lml_ours - lml_ours[null], logbf_bas = fit$logmarg - fit$logmarg[null])
}

# The log Bayes factor of a linear model against the null model under
# hyper-g/n (a = 4) by integrate() over g, from lm()'s R2:
# (1 + g)^((n - 1 - k) / 2) (1 + g (1 - R2))^(-(n - 1) / 2) against the prior
# (a - 2) / (2 n) (1 + g / n)^(-a / 2), in log g for a smooth integrand.
hypergn_logbf <- function(d, covs, a = 4) {
  n <- nrow(d)
  k <- length(covs)
  if (k == 0L) return(0)
  r2 <- summary(stats::lm(stats::reformulate(covs, "y"), d))$r.squared
  log_f <- function(t) {
    g <- exp(t)
    0.5 * (n - 1 - k) * log1p(g) - 0.5 * (n - 1) * log1p(g * (1 - r2)) +
      log((a - 2) / (2 * n)) - 0.5 * a * log1p(g / n) + t
  }
  mode <- stats::optimize(log_f, c(-30, 60), maximum = TRUE, tol = 1e-10)
  top <- mode$objective
  # Limits 40 curvature widths either side of the mode (the integrand is
  # sharp at large n).
  h <- 1e-3
  curv <- -(log_f(mode$maximum + h) - 2 * top + log_f(mode$maximum - h)) / h^2
  w <- if (is.finite(curv) && curv > 0) min(60, 40 / sqrt(curv)) else 60
  # The two large terms of log_f cancel to about 1e-16 n log(n) absolute,
  # so the tolerance follows n.
  tol <- max(1e-12, 1e-15 * n)
  val <- tryCatch(stats::integrate(function(t) exp(log_f(t) - top), mode$maximum - w,
                                   mode$maximum + w, subdivisions = 2000L,
                                   rel.tol = tol)$value,
                  error = function(e) NA_real_)
  top + log(val)
}

results <- list()
started <- elapsed()

# ---- (1) Generalised linear models against bas.glm ---------------------------------

# P standard normal covariates; three clear effects, two weak ones of size
# 2.5 / sqrt(n) (so that their inclusion stays uncertain at every n), the
# rest zero.
glm_data <- function(n, p, family, seed = 26) {
  set.seed(seed)
  X <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  beta <- numeric(p)
  beta[1:3] <- c(0.5, -0.3, 0.2)
  beta[4:5] <- 2.5 / sqrt(n)
  eta <- 0.2 + drop(X %*% beta)
  y <- if (family$family == "poisson") stats::rpois(n, exp(eta)) else
    stats::rbinom(n, 1, stats::plogis(eta))
  data.frame(y = y, X)
}

glm_case <- function(family, n, p, rounds) {
  d <- glm_data(n, p, family)
  covs <- setdiff(names(d), "y")
  f <- stats::reformulate(covs, "y")
  n_models <- 2^p
  space <- model_space(f, d, family = family, degrees = 0:1)
  funs <- list(
    ours_e2e = function() {
      s <- model_space(f, d, family = family, degrees = 0:1)
      search_exhaustive(s, model_prior = "uniform", progress = FALSE)
    },
    ours_search = function() search_exhaustive(space, model_prior = "uniform", progress = FALSE))
  bas_call <- function() {
    BAS::bas.glm(f, data = d, family = family,
                 betaprior = BAS::hyper.g.n(alpha = 4, n = n),
                 modelprior = BAS::uniform(), method = "deterministic", n.models = n_models)
  }
  if (use_bas) funs <- list(ours_e2e = funs$ours_e2e, bas = bas_call,
                            ours_search = funs$ours_search)
  load_before <- load_line()
  t <- interleaved(funs, rounds)
  load_after <- load_line()
  med <- apply(t$seconds, 2L, stats::median)
  row <- list(part = "glm", family = family$family, n = n, p = p, models = n_models,
              rounds = rounds, seconds = t$seconds, calls = t$calls,
              rate_e2e = n_models / med[["ours_e2e"]],
              rate_search = n_models / med[["ours_search"]],
              load_before = load_before, load_after = load_after)
  cat(sprintf("\n%s, n = %d, %d covariates, %d models, %d rounds (%s)\n", family$family, n,
              p, n_models, rounds, load_before))
  cat(sprintf("  ours end to end: %8.1f models/s (s per round %s)\n", row$rate_e2e,
              fmt_rounds(t$seconds[, "ours_e2e"])))
  cat(sprintf("  ours search:     %8.1f models/s (s per round %s)\n", row$rate_search,
              fmt_rounds(t$seconds[, "ours_search"])))
  if (use_bas) {
    row$rate_bas <- n_models / med[["bas"]]
    # Ratios within each round, then their median.
    row$ratio_e2e <- stats::median(t$seconds[, "bas"] / t$seconds[, "ours_e2e"])
    row$ratio_search <- stats::median(t$seconds[, "bas"] / t$seconds[, "ours_search"])
    cat(sprintf("  bas.glm:         %8.1f models/s (s per round %s)\n", row$rate_bas,
                fmt_rounds(t$seconds[, "bas"])))
    cat(sprintf("  ours / theirs in models per second: %.2f end to end, %.2f search alone\n",
                row$ratio_e2e, row$ratio_search))
    models <- suppressWarnings(search_exhaustive(space, model_prior = "uniform",
                                                 progress = FALSE))
    fit <- suppressWarnings(bas_call())
    row$agreement <- agreement(models, fit, covs)
    a <- row$agreement
    cat(sprintf(paste0("  best model: ours {%s} (post %.3f), theirs {%s} (post %.3f): %s;",
                       " max |d inclusion| %.3g, max |d post| %.3g,",
                       " max |d log BF vs null| %.3g\n"),
                paste(a$best_ours, collapse = ","), a$post_best_ours,
                paste(a$best_bas, collapse = ","), a$post_best_bas,
                if (a$same_best) "the same" else "DIFFERENT", a$d_inc, a$d_post, a$d_logbf))
    cat("  inclusion ours  ", sprintf("%.3f", a$inc_ours), "\n")
    cat("  inclusion theirs", sprintf("%.3f", a$inc_bas), "\n")
    if (use_brute) row$brute <- brute_check(space, family, models, fit, covs, n)
  }
  cat("  load after:", load_after, "\n")
  row
}

# With QUILLMOOR_PEER_BRUTE=1: the log Bayes factor between the two best
# models of our table (ours, theirs, and the brute-force integral of the test
# suite, importance sampling over the coefficients at each z of a trapezoid
# rule, under our prior), to tell an approximation's error from a difference
# of the priors. Minutes per model at n = 50000.
use_brute <- Sys.getenv("QUILLMOOR_PEER_BRUTE", "0") %in% c("1", "true", "yes")
if (use_brute) {
  source(file.path(root, "tests", "testthat", "helper-glm-brute.R"))
}
brute_check <- function(space, family, models, fit, covs, n) {
  top <- as.matrix(models[order(-models$post)[1:2], covs])
  top[] <- as.integer(top > 0)
  theirs <- config_key(bas_configs(fit, covs))
  draws <- if (n >= 50000) 400 else 2000
  values <- t(vapply(1:2, function(i) {
    c(brute = brute_log_marg_is(space$data, family, top[i, ], n_draws = draws),
      ours = models$logMargLik[order(-models$post)[i]],
      bas = fit$logmarg[match(config_key(top[i, , drop = FALSE]), theirs)])
  }, numeric(3)))
  bf <- values[2, ] - values[1, ]
  cat(sprintf(paste0("  log BF {%s} over {%s}: brute force %.4f, ours %.4f, theirs %.4f",
                     " (brute force with %d draws)\n"),
              paste(covs[top[2, ] > 0], collapse = ","), paste(covs[top[1, ] > 0], collapse = ","),
              bf[["brute"]], bf[["ours"]], bf[["bas"]], draws))
  bf
}

if ("glm" %in% parts) {
  cat("\n== (1) generalised linear models: search_exhaustive() against bas.glm ==\n")
  for (fam in list(stats::binomial(), stats::poisson())) {
    for (n in glm_ns) {
      results[[length(results) + 1L]] <- glm_case(fam, n, glm_p, rounds_default)
    }
  }
}

# ---- (2) Normal linear models against bas.lm ---------------------------------------

# 16 covariates with AR(1) correlation 0.3; four clear effects, three weak
# ones of size 3 / sqrt(n), the rest zero.
lm_data <- function(n, p = lm_p, seed = 28) {
  set.seed(seed)
  X <- matrix(stats::rnorm(n * p), n, p) %*% chol(0.3^abs(outer(1:p, 1:p, "-")))
  colnames(X) <- sprintf("x%02d", 1:p)
  beta <- numeric(p)
  beta[c(1, 2, 5, 9)] <- c(1, -0.7, 0.5, 0.3)
  beta[c(3, 12, 15)] <- 3 / sqrt(n)
  y <- 1 + drop(X %*% beta) + stats::rnorm(n)
  data.frame(y = y, X)
}

lm_case <- function(n, rounds) {
  d <- lm_data(n)
  covs <- setdiff(names(d), "y")
  n_models <- 2^length(covs)
  space <- model_space(y ~ ., d, degrees = 0:1, g_prior = "hyper-g/n")
  funs <- list(
    ours_e2e = function() {
      s <- model_space(y ~ ., d, degrees = 0:1, g_prior = "hyper-g/n")
      search_exhaustive(s, model_prior = "uniform", progress = FALSE)
    },
    ours_search = function() search_exhaustive(space, model_prior = "uniform", progress = FALSE))
  bas_call <- function() {
    BAS::bas.lm(y ~ ., data = d, prior = "hyper-g-n", alpha = 4,
                modelprior = BAS::uniform(), method = "deterministic", n.models = n_models)
  }
  if (use_bas) funs <- list(ours_e2e = funs$ours_e2e, bas = bas_call,
                            ours_search = funs$ours_search)
  load_before <- load_line()
  t <- interleaved(funs, rounds)
  load_after <- load_line()
  med <- apply(t$seconds, 2L, stats::median)
  row <- list(part = "lm", family = "gaussian", n = n, p = length(covs), models = n_models,
              rounds = rounds, seconds = t$seconds, calls = t$calls,
              s_e2e = med[["ours_e2e"]], s_search = med[["ours_search"]],
              load_before = load_before, load_after = load_after)
  cat(sprintf("\nn = %s, %d covariates, %s models, %d rounds (%s)\n",
              format(n, scientific = FALSE, big.mark = ","), length(covs),
              format(n_models, big.mark = ","), rounds, load_before))
  cat(sprintf("  ours end to end: %8.3f s (rounds %s)\n", row$s_e2e,
              fmt_rounds(t$seconds[, "ours_e2e"])))
  cat(sprintf("  ours search:     %8.3f s (rounds %s)\n", row$s_search,
              fmt_rounds(t$seconds[, "ours_search"])))
  if (use_bas) {
    row$s_bas <- med[["bas"]]
    row$ratio_e2e <- stats::median(t$seconds[, "ours_e2e"] / t$seconds[, "bas"])
    row$ratio_search <- stats::median(t$seconds[, "ours_search"] / t$seconds[, "bas"])
    cat(sprintf("  bas.lm:          %8.3f s (rounds %s)\n", row$s_bas,
                fmt_rounds(t$seconds[, "bas"])))
    cat(sprintf("  ours / theirs in time: %.3f end to end, %.3f search alone\n",
                row$ratio_e2e, row$ratio_search))
    models <- search_exhaustive(space, model_prior = "uniform", progress = FALSE)
    fit <- bas_call()
    row$agreement <- agreement(models, fit, covs)
    a <- row$agreement
    cat(sprintf(paste0("  best model: ours {%s}, theirs {%s}: %s; max |d inclusion| %.3g,",
                       " max |d post| %.3g, max |d log BF vs null| %.3g\n"),
                paste(a$best_ours, collapse = ","), paste(a$best_bas, collapse = ","),
                if (a$same_best) "the same" else "DIFFERENT", a$d_inc, a$d_post, a$d_logbf))
    # Who is nearer the exact value on the model where the two differ most,
    # and on the best model.
    for (which_model in c("worst", "best")) {
      cfg <- if (which_model == "worst") a$worst else
        as.integer(covs %in% a$best_ours)
      in_model <- covs[cfg > 0]
      at <- match(paste(cfg, collapse = ""), config_key(bas_configs(fit, covs)))
      exact <- hypergn_logbf(d, in_model)
      row[[paste0("oracle_", which_model)]] <- c(exact = exact, ours = a$logbf_ours[at],
                                                 bas = a$logbf_bas[at])
      cat(sprintf(paste0("  %s model {%s}: log BF vs null by integrate() %.6f; ours %+.2e,",
                         " theirs %+.2e from it\n"),
                  if (which_model == "worst") "most different" else "best",
                  paste(in_model, collapse = ","), exact, a$logbf_ours[at] - exact,
                  a$logbf_bas[at] - exact))
    }
  }
  cat("  load after:", load_after, "\n")
  row
}

if ("lm" %in% parts) {
  cat("\n== (2) normal linear models: search_exhaustive() against bas.lm, 2^16 models ==\n")
  for (n in lm_ns) {
    results[[length(results) + 1L]] <- lm_case(n, if (n >= 1e6) min(3L, rounds_default) else
      rounds_default)
  }
}

# ---- Summary ------------------------------------------------------------------

cat("\n== Summary (medians over the rounds) ==\n")
glm_rows <- Filter(function(r) r$part == "glm", results)
if (length(glm_rows)) {
  cat("\n| family | n | models | ours e2e models/s | ours search models/s |",
      "bas.glm models/s | ratio e2e | ratio search | same best | max d incl | max d post |\n")
  cat("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | ---: | ---: |\n")
  for (r in glm_rows) {
    a <- r$agreement
    cat(sprintf("| %s | %s | %d | %.0f | %.0f | %s | %s | %s | %s | %s | %s |\n", r$family,
                format(r$n, big.mark = ",", scientific = FALSE), r$models, r$rate_e2e,
                r$rate_search, if (use_bas) sprintf("%.0f", r$rate_bas) else "",
                if (use_bas) sprintf("%.2f", r$ratio_e2e) else "",
                if (use_bas) sprintf("%.2f", r$ratio_search) else "",
                if (use_bas) (if (a$same_best) "yes" else "no") else "",
                if (use_bas) sprintf("%.3f", a$d_inc) else "",
                if (use_bas) sprintf("%.3f", a$d_post) else ""))
  }
}
lm_rows <- Filter(function(r) r$part == "lm", results)
if (length(lm_rows)) {
  cat("\n| n | models | ours e2e s | ours search s | bas.lm s | ratio e2e | ratio search |",
      "same best | max d incl | max d post |\n")
  cat("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | ---: | ---: |\n")
  for (r in lm_rows) {
    a <- r$agreement
    cat(sprintf("| %s | %s | %.3f | %.3f | %s | %s | %s | %s | %s | %s |\n",
                format(r$n, big.mark = ",", scientific = FALSE),
                format(r$models, big.mark = ","), r$s_e2e, r$s_search,
                if (use_bas) sprintf("%.3f", r$s_bas) else "",
                if (use_bas) sprintf("%.3f", r$ratio_e2e) else "",
                if (use_bas) sprintf("%.3f", r$ratio_search) else "",
                if (use_bas) (if (a$same_best) "yes" else "no") else "",
                if (use_bas) sprintf("%.1e", a$d_inc) else "",
                if (use_bas) sprintf("%.1e", a$d_post) else ""))
  }
}
cat("\nload at the end:", load_line(), "\n")
cat(sprintf("whole benchmark: %.0f s\n", elapsed() - started))
out_dir <- file.path(root, "bench", "results")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
saveRDS(list(results = results, commit = commit, date = Sys.time(), r = R.version.string,
             bas = if (use_bas) as.character(utils::packageVersion("BAS", lib.loc = bas_paths))),
        file.path(out_dir, "peer-compare.rds"))
