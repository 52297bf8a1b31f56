# Speed of one generalised model and of a search over linear-only and
# additive logistic spaces, for one or more builds of the package measured
# side by side: every measurement runs in a fresh R process per build, and
# the builds take turns round by round (interleaved), so that a machine
# shared with other work slows them alike.
#
#   Rscript bench/glm-speed.R                       # the package in .lib
#   QUILLMOOR_BENCH_LIBS="before=/path/lib1,after=/path/lib2" \
#     QUILLMOOR_BENCH_ROUNDS=3 Rscript bench/glm-speed.R
#
# (a) all 1024 models of 10 linear covariates, logistic, n = 5000, one core
#     (hyper-g/n with a = 3, uniform model prior): models per second, distinct
#     z values per model and IWLS iterations per z value; BAS's bas.glm on the
#     same space (same prior) when installed in bench/.lib-bench, and our
#     search on 8 local workers (last build only, once).
#     The log marginal likelihoods of the builds are compared over the models
#     with a posterior probability above 1e-6 (from the first build).
# (b) n = 1e6, five linear covariates, logistic: seconds for the full model
#     against one glm.fit of the same model.
# (c) an additive logistic space, four covariates, degrees 0:4, basis of 8
#     columns, 625 models, n = 500, one core.
# (a) to (c) are measured with the higher-order correction off and on, the
# same options for every build.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/glm-speed.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
args <- commandArgs(TRUE)

logistic_linear <- function(n, p, seed = 1) {
  set.seed(seed)
  X <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  beta <- rep(c(0.5, -0.3, 0, 0.2, 0), length.out = p)
  data.frame(y = stats::rbinom(n, 1, stats::plogis(0.2 + drop(X %*% beta))), X)
}
logistic_additive <- function(n, seed = 1) {
  set.seed(seed)
  X <- matrix(stats::runif(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
  eta <- -0.3 + sin(2 * pi * X[, 1]) + 1.5 * X[, 2] - X[, 3]^2
  data.frame(y = stats::rbinom(n, 1, stats::plogis(eta)), X)
}
elapsed <- function(expr) system.time(expr)[["elapsed"]]

# ---- child: one measurement with one build ----------------------------------
if (length(args) >= 3 && args[1] == "--child") {
  section <- args[2]
  out_file <- args[3]
  correction <- identical(args[4], "TRUE")
  if (section != "bas") suppressPackageStartupMessages(library(quillmoor))
  opts <- if (section != "bas") glm_options(verbose = FALSE, higher_order_correction = correction)
  res <- switch(section,
    linear = {
      d <- logistic_linear(5000, 10)
      space <- model_space(y ~ ., d, family = binomial(), degrees = 0:1,
                           g_prior = prior_hypergn(a = 3, n = 5000), control = opts)
      t <- elapsed(models <- search_exhaustive(space, model_prior = "uniform", progress = FALSE))
      diag <- attr(models, "diagnostics")
      cfg <- as.matrix(as.data.frame(models)[, paste0("x", 1:10)])
      key <- apply(cfg, 1, paste, collapse = "")
      list(time = t, lml = stats::setNames(models$logMargLik, key),
           z = mean(diag$nZValues[diag$nZValues > 0]),
           it = sum(diag$nIwlsIterations) / sum(diag$nZValues))
    },
    cluster = {
      d <- logistic_linear(5000, 10)
      space <- model_space(y ~ ., d, family = binomial(), degrees = 0:1,
                           g_prior = prior_hypergn(a = 3, n = 5000), control = opts)
      list(time = elapsed(search_exhaustive(space, model_prior = "uniform", cluster = 8,
                                            progress = FALSE)))
    },
    bas = {
      d <- logistic_linear(5000, 10)
      loadNamespace("BAS", lib.loc = file.path(root, "bench", ".lib-bench"))
      list(time = elapsed(BAS::bas.glm(y ~ ., data = d, family = stats::binomial(),
                                       betaprior = BAS::hyper.g.n(alpha = 3, n = 5000),
                                       modelprior = BAS::uniform(), method = "deterministic",
                                       n.models = 1024)))
    },
    big = {
      # The data list is built directly (as in the native tests), without
      # the spline bases a model_space() of this size would form.
      source(file.path(root, "tests", "testthat", "helper-test-build.R"))
      source(file.path(root, "tests", "testthat", "helper-glm-native.R"))
      d <- logistic_linear(1e6, 5)
      X <- as.matrix(d[, -1])
      t_fit <- min(replicate(2, elapsed(stats::glm.fit(cbind(1, X), d$y, family = stats::binomial()))))
      native <- glm_native_data(d$y, X, binomial(), d = 1, degrees = 0:1,
                                g_prior = native_g_prior("HypergnPrior", a = 3, n = 1e6))
      comp <- native_computation(20, correction = correction)
      t_model <- min(replicate(2, elapsed(glm_lml(rep(1, 5), native, comp))))
      list(time = t_model, glm_fit = t_fit)
    },
    additive = {
      d <- logistic_additive(500)
      space <- model_space(y ~ x1 + x2 + x3 + x4, d, family = binomial(), degrees = 0:4,
                           basis_dim = 8, control = opts)
      t <- elapsed(models <- search_exhaustive(space, model_prior = "uniform", progress = FALSE))
      diag <- attr(models, "diagnostics")
      list(time = t, z = mean(diag$nZValues[diag$nZValues > 0]),
           it = sum(diag$nIwlsIterations) / sum(diag$nZValues))
    })
  saveRDS(res, out_file)
  quit(save = "no")
}

# ---- parent: interleaved rounds over the builds -----------------------------
lib_list <- Sys.getenv("QUILLMOOR_BENCH_LIBS", "")
if (nzchar(lib_list)) {
  parts <- strsplit(strsplit(lib_list, ",")[[1]], "=")
  libs <- stats::setNames(vapply(parts, `[`, "", 2), vapply(parts, `[`, "", 1))
} else {
  libs <- c(current = Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib")))
}
rounds <- as.integer(Sys.getenv("QUILLMOOR_BENCH_ROUNDS", "2"))
bas_lib <- file.path(root, "bench", ".lib-bench")
use_bas <- dir.exists(file.path(bas_lib, "BAS"))

run_child <- function(section, lib, correction = FALSE) {
  out <- tempfile(fileext = ".rds")
  env <- c(paste0("R_LIBS=", lib), paste0("R_LIBS_USER=", lib))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(script_path()), "--child", section, out, correction),
                    env = env, stdout = FALSE, stderr = "")
  if (status != 0 || !file.exists(out)) stop("bench child ", section, " failed")
  readRDS(out)
}

cat(sprintf("date %s | nproc %s | builds %s | rounds %d\n", format(Sys.time(), "%Y-%m-%d %H:%M"),
            parallel::detectCores(), paste(names(libs), collapse = ", "), rounds))
results <- list()
for (correction in c(FALSE, TRUE)) {
  for (section in c("linear", "big", "additive")) {
    for (r in seq_len(rounds)) {
      for (b in names(libs)) {
        results[[length(results) + 1]] <- list(section = section, build = b, round = r,
                                               correction = correction,
                                               value = run_child(section, libs[[b]], correction))
      }
      if (section == "linear" && use_bas && !correction) {
        results[[length(results) + 1]] <- list(section = "bas", build = "BAS", round = r,
                                               correction = NA,
                                               value = run_child("bas", libs[[1]]))
      }
    }
  }
}
cluster <- tryCatch(run_child("cluster", libs[[length(libs)]], TRUE)$time,
                    error = function(e) NA_real_)

pick <- function(section, build, correction, what = "time") {
  v <- Filter(function(x) x$section == section && x$build == build &&
                (is.na(correction) || identical(x$correction, correction)), results)
  vapply(v, function(x) x$value[[what]], numeric(1))
}
bas_time <- if (use_bas) min(pick("bas", "BAS", NA)) else NA_real_
for (correction in c(FALSE, TRUE)) {
  cat(sprintf("\nhigher-order correction %s (best of %d rounds)\n", correction, rounds))
  cat("build   | (a) models/s | z values | iter/z | (b) 1e6: model s | glm.fit s | ratio | (c) 625 models s | z values | iter/z\n")
  for (b in names(libs)) {
    lin <- min(pick("linear", b, correction))
    big <- min(pick("big", b, correction))
    fit <- min(pick("big", b, correction, "glm_fit"))
    add <- min(pick("additive", b, correction))
    cat(sprintf("%-7s | %12.1f | %8.1f | %6.2f | %16.2f | %9.2f | %5.1f | %16.1f | %8.1f | %6.2f\n",
                b, 1024 / lin, pick("linear", b, correction, "z")[1], pick("linear", b, correction, "it")[1],
                big, fit, big / fit, add, pick("additive", b, correction, "z")[1],
                pick("additive", b, correction, "it")[1]))
  }
  if (use_bas) {
    cat(sprintf("BAS bas.glm (a): %.1f models/s; ratio of each build: %s\n", 1024 / bas_time,
                paste(sprintf("%s %.2f", names(libs),
                              vapply(names(libs), function(b) bas_time / min(pick("linear", b, correction)),
                                     numeric(1))), collapse = ", ")))
  }
  if (length(libs) > 1) {
    first <- Filter(function(x) x$section == "linear" && x$build == names(libs)[1] &&
                      identical(x$correction, correction), results)[[1]]$value$lml
    w <- exp(first - max(first))
    w <- w / sum(w)
    mass <- names(first)[w > 1e-6]
    for (b in names(libs)[-1]) {
      other <- Filter(function(x) x$section == "linear" && x$build == b &&
                        identical(x$correction, correction), results)[[1]]$value$lml
      cat(sprintf("(a) |log ML %s - %s|: max %.2e over the %d models with posterior probability > 1e-6, %.2e over all 1024\n",
                  b, names(libs)[1], max(abs(other[mass] - first[mass])), length(mass),
                  max(abs(other[names(first)] - first))))
    }
  }
}
cat(sprintf("\n(a) on 8 local workers (%s, correction on): %.1f s wall; BAS on one core %.1f s\n",
            names(libs)[length(libs)], cluster, bas_time))
