# Coverage of the pointwise 95% bands of the model-averaged effect curves,
# by simulation, for the default calls and for fixed grids, beside mgcv.
#
#   make install && Rscript bench/coverage.R
#
# The normal part takes a few minutes on 8 cores. The logistic part is far
# slower (every model's marginal likelihood by the integrated Laplace
# approximation): one data set takes minutes under degrees = 0:4 and about a
# quarter of an hour under c(0:4, 6, 8) on one core of a loaded machine,
# hence its default of 16 data sets; QUILLMOOR_COVERAGE_PIPELINES runs a
# subset.
#
# Five covariates x1..x5, independent uniform on [-1, 1], with the effects
#   f1(x) = x,  f2(x) = -0.5 x,  f3(x) = sin(pi x),  f4(x) = sin(2 pi x),  f5(x) = 0.
# Normal:   y = f1 + f2 + f3 + f4 + f5 + e, e ~ N(0, 1), n = 200.
# Logistic: y ~ Bernoulli(plogis(1.5 (f1 + ... + f5))), n = 500.
#
# Pipelines on each data set (the same data for all):
#   default   model_space(y ~ ., data[, family]), search_exhaustive(space),
#             average_models(models, space), the curves and bands of plot(avg)
#   grid 0:4  the same with degrees = 0:4
#   grid wide the same with degrees = c(0:4, 6, 8)
#   mgcv      gam(y ~ s(x1) + ... + s(x5), select = TRUE, method = "REML"),
#             bands fit +- 1.96 se from predict(type = "terms", se.fit = TRUE)
#
# The package's effect curves are centred to mean 0 over the observed x (the
# linear term at the covariate's mean, the spline basis orthogonal to the
# intercept; for a binomial space without weights or offset the null-model
# weights are constant, so the same holds), and mgcv centres each smooth to
# sum 0 over the data; the truth is centred the same way, f(x) - mean(f(x_i)).
# Coverage is counted at every second point of the plotting grid (51 of its
# 101 equidistant points over the range of the covariate). A covariate that
# no averaged model includes has the effect 0 with a band of no width.
#
# Environment variables:
#   QUILLMOOR_COVERAGE_NORMAL   number of normal data sets (200)
#   QUILLMOOR_COVERAGE_BINOMIAL number of logistic data sets (16)
#   QUILLMOOR_COVERAGE_CORES    worker processes of mclapply (8)
#   QUILLMOOR_COVERAGE_PIPELINES comma-separated subset of
#                               default,grid04,gridwide,mgcv (all)
#   QUILLMOOR_COVERAGE_TAG      suffix of the result files (none)
#   QUILLMOOR_COVERAGE_REPORT_ONLY set: tables of the data sets saved so far
#   QUILLMOOR_LIB               library holding quillmoor (.lib/)
#
# Each data set's results go to bench/results/coverage-<family><tag>/, as
# it finishes (a run cut short resumes there), and all of them together to
# bench/results/coverage-<family><tag>.rds.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/coverage.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))
suppressPackageStartupMessages(library(mgcv))

env_count <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (!nzchar(v)) return(default)
  v <- as.integer(v)
  if (is.na(v) || v < 0) stop(name, " must be a non-negative whole number")
  v
}
n_normal <- env_count("QUILLMOOR_COVERAGE_NORMAL", 200L)
n_binomial <- env_count("QUILLMOOR_COVERAGE_BINOMIAL", 16L)
cores <- max(1L, env_count("QUILLMOOR_COVERAGE_CORES", 8L))
all_pipelines <- c("default", "grid04", "gridwide", "mgcv")
pipelines <- strsplit(Sys.getenv("QUILLMOOR_COVERAGE_PIPELINES",
                                 paste(all_pipelines, collapse = ",")), ",")[[1]]
pipelines <- intersect(all_pipelines, trimws(pipelines))
tag <- Sys.getenv("QUILLMOOR_COVERAGE_TAG", "")
report_only <- nzchar(Sys.getenv("QUILLMOOR_COVERAGE_REPORT_ONLY", ""))
results_dir <- file.path(root, "bench", "results")
dir.create(results_dir, showWarnings = FALSE, recursive = TRUE)

effects <- list(
  x1 = function(x) x,
  x2 = function(x) -0.5 * x,
  x3 = function(x) sin(pi * x),
  x4 = function(x) sin(2 * pi * x),
  x5 = function(x) 0 * x
)
effect_labels <- c(x1 = "x", x2 = "-0.5 x", x3 = "sin(pi x)", x4 = "sin(2 pi x)",
                   x5 = "0")
settings <- list(
  normal = list(n = 200, scale = 1, sd = 1, seed = 270000L),
  binomial = list(n = 500, scale = 1.5, seed = 271000L)
)

simulate <- function(family, i) {
  s <- settings[[family]]
  set.seed(s$seed + i)
  X <- as.data.frame(matrix(stats::runif(s$n * 5, -1, 1), s$n, 5,
                            dimnames = list(NULL, names(effects))))
  eta <- s$scale * Reduce(`+`, Map(function(f, x) f(x), effects, X))
  X$y <- if (family == "normal") eta + stats::rnorm(s$n, sd = s$sd) else
    stats::rbinom(s$n, 1, stats::plogis(eta))
  X
}

# The points where coverage is counted: every second point of the package's
# plotting grid (101 points over the range of the covariate).
check_points <- function(x) seq(min(x), max(x), length.out = 101)[c(TRUE, FALSE)]

true_curve <- function(family, v, data, grid) {
  f <- effects[[v]]
  settings[[family]]$scale * (f(grid) - mean(f(data[[v]])))
}

quillmoor_pipeline <- function(data, family, degrees) {
  fam <- if (family == "binomial") list(family = stats::binomial()) else list()
  warned <- character(0)
  t0 <- proc.time()[["elapsed"]]
  space <- do.call(model_space, c(list(y ~ ., data), fam,
                                  if (!is.null(degrees)) list(degrees = degrees)))
  models <- withCallingHandlers(search_exhaustive(space, progress = FALSE),
                                warning = function(w) {
                                  warned <<- c(warned, conditionMessage(w))
                                  invokeRestart("muffleWarning")
                                })
  avg <- withCallingHandlers(average_models(models, space), message = function(m) {
    invokeRestart("muffleMessage")
  })
  grDevices::pdf(NULL)
  bands <- plot(avg)
  grDevices::dev.off()
  elapsed <- proc.time()[["elapsed"]] - t0
  top <- attr(models, "topDegree")
  curves <- lapply(stats::setNames(names(effects), names(effects)), function(v) {
    grid <- check_points(data[[v]])
    b <- bands[[v]]
    if (is.null(b)) {
      return(data.frame(x = grid, mean = 0, lower = 0, upper = 0))
    }
    b <- b[c(TRUE, FALSE), c("x", "mean", "lower", "upper")]
    stopifnot(isTRUE(all.equal(b$x, grid)))
    b
  })
  # The grid of each covariate the average was drawn on (a search may have
  # grown the default one).
  grids <- avg$space$covariate_degrees
  if (is.null(grids)) grids <- rep(list(avg$space$degrees), length(effects))
  names(grids) <- names(effects)
  top_warning <- grep("top degree", warned, value = TRUE, ignore.case = TRUE)
  named <- names(effects)[vapply(names(effects), function(v) {
    any(grepl(paste0("\\b", v, " \\("), top_warning))
  }, TRUE)]
  list(curves = curves, time = elapsed, models = nrow(models), averaged = nrow(avg$models),
       mass = avg$mass, top_named = named, top_warned = length(top_warning) > 0L,
       top_attr = if (is.data.frame(top)) top$covariate else character(0),
       warnings = warned, grids = grids, grown = attr(models, "grown"),
       best = unlist(models[1L, names(effects)]))
}

mgcv_pipeline <- function(data, family) {
  fam <- if (family == "binomial") stats::binomial() else stats::gaussian()
  t0 <- proc.time()[["elapsed"]]
  fit <- mgcv::gam(y ~ s(x1) + s(x2) + s(x3) + s(x4) + s(x5), data = data, family = fam,
                   select = TRUE, method = "REML")
  elapsed <- proc.time()[["elapsed"]] - t0
  curves <- lapply(stats::setNames(names(effects), names(effects)), function(v) {
    grid <- check_points(data[[v]])
    nd <- as.data.frame(lapply(data[names(effects)], function(x) rep(mean(x), length(grid))))
    nd[[v]] <- grid
    p <- stats::predict(fit, nd, type = "terms", se.fit = TRUE)
    term <- paste0("s(", v, ")")
    fitv <- unname(p$fit[, term])
    se <- unname(p$se.fit[, term])
    data.frame(x = grid, mean = fitv, lower = fitv - 1.96 * se, upper = fitv + 1.96 * se)
  })
  list(curves = curves, time = elapsed, edf = summary(fit)$edf)
}

run_one <- function(family, i) {
  data <- simulate(family, i)
  out <- list()
  # The pipelines take turns in first place, so that none always meets a
  # cold cache first.
  order <- pipelines[(seq_along(pipelines) + i - 2L) %% length(pipelines) + 1L]
  for (p in order) {
    # Each pipeline draws its model average from a stream of its own data set.
    set.seed(settings[[family]]$seed + 500L + i)
    res <- tryCatch(switch(p,
      default = quillmoor_pipeline(data, family, NULL),
      grid04 = quillmoor_pipeline(data, family, 0:4),
      gridwide = quillmoor_pipeline(data, family, c(0:4, 6, 8)),
      mgcv = mgcv_pipeline(data, family)
    ), error = function(e) list(error = conditionMessage(e)))
    if (is.null(res$error)) {
      res$covered <- lapply(stats::setNames(names(effects), names(effects)), function(v) {
        b <- res$curves[[v]]
        truth <- true_curve(family, v, data, b$x)
        tol <- 1e-12
        b$lower - tol <= truth & truth <= b$upper + tol
      })
    }
    out[[p]] <- res
  }
  out <- out[pipelines]
  message(sprintf("%s data set %d: %s", family, i, paste(sprintf("%s %.1f s", names(out),
          vapply(out, function(r) if (is.null(r$time)) NA_real_ else r$time, 1)),
          collapse = ", ")))
  out
}

# ---- Tables -------------------------------------------------------------------

coverage_matrix <- function(runs, p, v) {
  ok <- vapply(runs, function(r) is.null(r[[p]]$error), TRUE)
  do.call(rbind, lapply(runs[ok], function(r) r[[p]]$covered[[v]]))
}

grid_x <- function(runs, v) {
  colMeans(do.call(rbind, lapply(runs, function(r) r[[1L]]$curves[[v]]$x)))
}

coverage_table <- function(runs) {
  rows <- list()
  for (p in names(runs[[1L]])) {
    for (v in names(effects)) {
      cm <- coverage_matrix(runs, p, v)
      if (is.null(cm)) next
      by_x <- colMeans(cm)
      worst <- which.min(by_x)
      rows[[length(rows) + 1L]] <- data.frame(
        pipeline = p, effect = effect_labels[[v]], coverage = mean(cm),
        worst = by_x[worst], worst_x = grid_x(runs, v)[worst],
        stringsAsFactors = FALSE)
    }
  }
  do.call(rbind, rows)
}

cost_table <- function(runs) {
  do.call(rbind, lapply(names(runs[[1L]]), function(p) {
    ok <- vapply(runs, function(r) is.null(r[[p]]$error), TRUE)
    r <- lapply(runs[ok], `[[`, p)
    times <- vapply(r, `[[`, 1, "time")
    # Per data set, the time over that of degrees = 0:4 on the same data.
    ratio <- if ("grid04" %in% names(runs[[1L]])) {
      stats::median(vapply(runs[ok], function(x) {
        if (is.null(x$grid04$time)) NA_real_ else x[[p]]$time / x$grid04$time
      }, 1), na.rm = TRUE)
    } else NA_real_
    data.frame(pipeline = p, data_sets = sum(ok), failed = sum(!ok),
               median_s = stats::median(times), mean_s = mean(times),
               ratio_04 = ratio,
               models = if (p == "mgcv") NA else stats::median(vapply(r, `[[`, 1, "models")),
               averaged = if (p == "mgcv") NA else stats::median(vapply(r, `[[`, 1, "averaged")),
               mass = if (p == "mgcv") NA else stats::median(vapply(r, `[[`, 1, "mass")),
               stringsAsFactors = FALSE)
  }))
}

# Share of data sets whose search warned about the top degree, how often each
# covariate was named, and the false alarms: the share of data sets whose
# warning names an effect whose bands (in that pipeline, over the data sets)
# cover 0.93 or more on average.
warning_table <- function(runs) {
  do.call(rbind, lapply(setdiff(names(runs[[1L]]), "mgcv"), function(p) {
    ok <- vapply(runs, function(r) is.null(r[[p]]$error), TRUE)
    r <- lapply(runs[ok], `[[`, p)
    warned <- vapply(r, `[[`, TRUE, "top_warned")
    named <- lapply(r, `[[`, "top_named")
    avg_cov <- vapply(names(effects), function(v) mean(coverage_matrix(runs, p, v)), 1)
    covering <- names(effects)[avg_cov >= 0.93]
    counts <- vapply(names(effects), function(v) sum(vapply(named, function(n) v %in% n, TRUE)), 1)
    false_alarm <- vapply(named, function(n) any(n %in% covering), TRUE)
    # The same judged in each data set: the named effect's band covers 0.93 or
    # more of that data set's grid.
    false_own <- vapply(r, function(x) {
      any(vapply(x$top_named, function(v) mean(x$covered[[v]]) >= 0.93, TRUE))
    }, TRUE)
    data.frame(pipeline = p, warned = mean(warned),
               named = paste(sprintf("%s %d", names(effects), counts)[counts > 0], collapse = ", "),
               false_alarm = mean(false_alarm), false_alarm_own = mean(false_own),
               stringsAsFactors = FALSE)
  }))
}

best_table <- function(runs) {
  do.call(rbind, lapply(setdiff(names(runs[[1L]]), "mgcv"), function(p) {
    ok <- vapply(runs, function(r) is.null(r[[p]]$error), TRUE)
    best <- do.call(rbind, lapply(runs[ok], function(r) r[[p]]$best))
    top <- vapply(runs[ok], function(r) max(r[[p]]$grids$x4), 1)
    data.frame(pipeline = p,
               x4_degree = paste(names(table(best[, "x4"])), table(best[, "x4"]),
                                 sep = ": ", collapse = ", "),
               x4_at_top = mean(best[, "x4"] == top),
               x4_grid_top = paste(names(table(top)), table(top), sep = ": ", collapse = ", "),
               stringsAsFactors = FALSE)
  }))
}

report <- function(family, runs) {
  cat(sprintf("\n== %s: %d data sets, n = %d ==\n", family, length(runs),
              settings[[family]]$n))
  errs <- unlist(lapply(runs, function(r) lapply(r, `[[`, "error")))
  if (length(errs)) cat("errors:", paste(unique(errs), collapse = " | "), "\n")
  tab <- coverage_table(runs)
  tab$coverage <- round(tab$coverage, 3)
  tab$worst <- round(tab$worst, 3)
  tab$worst_x <- round(tab$worst_x, 2)
  print(tab, row.names = FALSE)
  cat("\ncost per data set (elapsed seconds; median ratio to degrees = 0:4 on the same data;",
      "models searched, averaged, mass averaged):\n")
  ct <- cost_table(runs)
  ct[, c("median_s", "mean_s", "ratio_04")] <- round(ct[, c("median_s", "mean_s", "ratio_04")], 3)
  ct$mass <- round(ct$mass, 4)
  print(ct, row.names = FALSE)
  cat("\ntop-degree warning:\n")
  print(warning_table(runs), row.names = FALSE)
  cat("\ndegree of sin(2 pi x) in the best model:\n")
  print(best_table(runs), row.names = FALSE)
  invisible(tab)
}

RNGkind("Mersenne-Twister")
cat(sprintf("quillmoor %s (%s), mgcv %s, R %s; %d cores; pipelines %s; %s\n",
            utils::packageVersion("quillmoor"), dirname(find.package("quillmoor")),
            utils::packageVersion("mgcv"), getRversion(), cores,
            paste(pipelines, collapse = ", "), format(Sys.time(), tz = "UTC", usetz = TRUE)))
for (family in c("normal", "binomial")) {
  count <- if (family == "normal") n_normal else n_binomial
  if (count == 0L) next
  if (!report_only) {
    # A small warm-up in this process, so that the forked workers inherit
    # loaded code rather than each paying for it in its first pipeline.
    warm <- simulate(family, 0L)[seq_len(100), ]
    invisible(quillmoor_pipeline(warm, family, 0:2))
    invisible(mgcv_pipeline(warm, family))
  }
  t0 <- proc.time()[["elapsed"]]
  # Each data set's results are saved as they finish, so that a run cut
  # short keeps what it did and the same command resumes it.
  part_dir <- file.path(results_dir, sprintf("coverage-%s%s", family, tag))
  dir.create(part_dir, showWarnings = FALSE)
  runs <- parallel::mclapply(seq_len(count), function(i) {
    part <- file.path(part_dir, sprintf("%04d.rds", i))
    if (file.exists(part)) {
      r <- readRDS(part)
      if (identical(names(r), pipelines)) return(r)
    }
    if (report_only) return(NULL)
    r <- run_one(family, i)
    saveRDS(r, part)
    r
  }, mc.cores = if (report_only) 1L else cores, mc.preschedule = FALSE)
  bad <- vapply(runs, function(r) inherits(r, "try-error") || !is.list(r), TRUE)
  if (any(bad)) {
    cat(sum(bad), "data sets missing or failed in their worker",
        if (!report_only) unique(unlist(runs[bad & vapply(runs, is.character, TRUE)])), "\n")
    runs <- runs[!bad]
  }
  if (length(runs) == 0L) next
  file <- file.path(results_dir, sprintf("coverage-%s%s.rds", family, tag))
  saveRDS(list(settings = settings[[family]], pipelines = pipelines, runs = runs,
               date = Sys.time(), quillmoor = as.character(utils::packageVersion("quillmoor")),
               mgcv = as.character(utils::packageVersion("mgcv"))), file)
  report(family, runs)
  cat(sprintf("(%s written; %.0f s elapsed)\n", file, proc.time()[["elapsed"]] - t0))
}
