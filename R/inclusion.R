# Posterior inclusion probabilities of the covariates from a models table.

# Names of the covariate columns of a models table: the "covariates" attribute,
# or, once subsetting has dropped it, the columns before "logMargLik".
model_columns <- function(models) {
  covs <- attr(models, "covariates")
  if (!is.null(covs) && all(covs %in% names(models))) {
    return(covs)
  }
  pos <- match("logMargLik", names(models))
  if (is.na(pos) || pos < 2L) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic()")
  }
  names(models)[seq_len(pos - 1L)]
}

check_models <- function(models) {
  if (!is.data.frame(models) || !("post" %in% names(models))) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic()")
  }
  invisible(models)
}

inclusion_from <- function(configs, post, covariates) {
  configs <- as.matrix(configs)
  data.frame(covariate = covariates,
             included = colSums(post * (configs > 0)),
             smooth = colSums(post * (configs > 1)),
             stringsAsFactors = FALSE, row.names = NULL)
}

# Whether a table is still the whole result of a chain: row subsetting keeps
# the attributes, so the number of rows is compared too.
is_whole_chain_result <- function(models) {
  returned <- attr(models, "numReturned")
  is.null(returned) || identical(nrow(models), as.integer(returned))
}

# The search's own inclusion probabilities (a chain's, over its whole cache)
# while the table is still that search's result, else NULL.
search_inclusion <- function(models) {
  incl <- attr(models, "inclusionProbs")
  if (is.data.frame(incl) && identical(incl$covariate, model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(incl)
  }
  NULL
}

# The configurations and posterior probabilities of every model a chain
# cached, while the table is still that chain's result, else NULL.
search_cache <- function(models) {
  cache <- attr(models, "cache")
  if (is.list(cache) && is.matrix(cache$configs) &&
      identical(colnames(cache$configs), model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(cache)
  }
  NULL
}

#' Posterior inclusion probabilities
#'
#' For every covariate, the posterior probability that it is in the model
#' (degrees of freedom above 0) and that it is smooth (above 1).
#'
#' What they cover depends on the table:
#' * a result of [search_exhaustive()]: the sums of `post` over the models
#'   evaluated, by default the whole model space;
#' * a result of [search_stochastic()]: an estimate from the chains, chosen
#'   by `estimate` (below), with its Monte Carlo standard error;
#' * any other table, such as rows taken out of a result: the sums of `post`
#'   over its rows, not renormalised, so for a table that holds only part of
#'   the posterior mass they are the probabilities of those models.
#'
#' A covariate that may not be smooth (linear-only) has `smooth` 0.
#'
#' @section Estimates of a chain:
#' * `"visits"`: the share of the iterations of all chains in which the
#'   covariate was in the model (smooth). The chain counts these itself,
#'   whatever its cache keeps, so the estimate is consistent: it tends to the
#'   posterior probability as the chains grow, however far the space
#'   outgrows the cache. `mcse` (`mcse_smooth`) is its batch-means Monte Carlo
#'   standard error: each chain's iterations are cut into about
#'   sqrt(`chain_length`) consecutive batches (at most 1000), and the spread
#'   of the batches' means about the mean over all chains gives the error, so
#'   that chains that disagree enlarge it too. The attribute `degrees` holds
#'   the visit frequencies of each degree of the grid.
#' * `"rao_blackwell"`: for every covariate with two states (linear-only, or
#'   any covariate on a grid of two degrees), the mean over the iterations
#'   that propose to switch it of its conditional probability of inclusion
#'   given the other covariates, from the two models the chain evaluates at
#'   that step anyway; consistent too, and often less variable. Covariates
#'   with more states, and `smooth`, keep their visit frequencies. (A
#'   conditional probability over all degrees of a spline would need every
#'   neighbour of the state evaluated at every step.)
#' * `"cache"`: the sums of `post` over every model in the caches (not only
#'   the `n_models` rows the table shows), the posterior renormalised over the
#'   cached models. Where the posterior is spread over many more models than
#'   the chain visited, it is biased towards the best models, and it has no
#'   Monte Carlo standard error (`mcse` NA; 0 where the caches hold the whole
#'   space and the estimate is exact).
#'
#' By default (`estimate = NULL`) a chain result gives `"visits"`, and
#' `"cache"` only where the cache demonstrably holds the posterior: where the
#' caches hold every model of the space; or where no cache filled up, the
#' cached models had at least 99% of the chains' visits and at least 99% of
#' the iterations in the second half of every chain were revisits of cached
#' models (the chains then rarely found a model they had not seen; the share
#' of such first visits late in a chain estimates the posterior mass it has
#' not seen); or where the chain ran no
#' iterations. The print says which estimate it is.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()].
#' @param estimate For a result of [search_stochastic()]: `NULL` (the
#'   default rule above), `"visits"`, `"rao_blackwell"` or `"cache"`. Other
#'   tables have only their sums of `post` and accept `NULL` only.
#' @return A data frame with columns `covariate`, `included` and `smooth`;
#'   for a result of [search_stochastic()] also `mcse` and `mcse_smooth`, of
#'   class `quillmoor_inclusion` with the attributes `estimate`, `chains`,
#'   `iterations`, `cache_share` (the estimated share of the posterior the
#'   cached models hold), `revisit_share` (the share of the iterations in the
#'   second half of the chains that revisited cached models) and `degrees`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' inclusion_probs(search_exhaustive(space, progress = FALSE))
#' set.seed(1)
#' chain <- search_stochastic(space, chain_length = 2000, progress = FALSE)
#' inclusion_probs(chain)
#' inclusion_probs(chain, estimate = "visits")
#' @export
inclusion_probs <- function(models, estimate = NULL) {
  check_models(models)
  covs <- model_columns(models)
  est <- search_chain_estimates(models)
  if (!is.null(estimate)) {
    choices <- c("visits", "rao_blackwell", "cache")
    if (!is.character(estimate) || length(estimate) != 1L || !(estimate %in% choices)) {
      arg_stop("estimate", "must be NULL or one of \"visits\", \"rao_blackwell\", \"cache\"")
    }
    if (is.null(est)) {
      arg_stop("estimate", "applies to the whole result of search_stochastic(); this ",
               "table has only the sums of its `post`")
    }
  }
  if (!is.null(est)) {
    return(chain_inclusion(models, est, estimate))
  }
  incl <- search_inclusion(models)
  if (is.null(incl)) {
    incl <- inclusion_from(models[covs], models$post, covs)
  }
  incl
}

# A covariate's top degree of the grid binds (the data may want more degrees
# of freedom than the grid offers) when it holds more than this share of the
# posterior mass ...
top_degree_threshold <- 0.5

# ... and more than this many times the mass of the next lower degree of
# the grid: a posterior over the degrees that still rises at the top, not
# one whose mode the grid holds near its top. On an effect that a grid
# 0:4 fits (sin(pi x) on [-1, 1], n = 200, whose bands cover it), the top
# degree holds most of the mass, but once the grid holds 6 its mass at 6 is
# close to that at 4: growth stops there.
top_degree_ratio <- 2

# A top degree that binds is reported when the next degree would hold more
# than this many times its mass: the evidence that the data want more
# degrees, not just a posterior whose mode lies near the top. On sin(pi x)
# (n = 200, five covariates) with the grid 0:4, where the bands of the
# averaged curve cover the truth, 6 degrees hold more than 10 times the
# mass of 4 in about 4% of data sets (the warning named it in 1 of 100);
# on sin(2 pi x), which 0:4 does not fit, in every one.
top_degree_evidence <- 10

# The models of each covariate at its top degree that the check of the next
# degree moves: the best of them by posterior probability.
top_degree_probes <- 20L

# The covariates of `top` (from top_degree_mass()) whose next degree would
# hold more than `evidence_needed` times the mass of the top degree,
# judged on the best models (`configs`, their `log_marg_lik` and `post`) that
# give the covariate its top degree, moved to the next degree and evaluated
# in the space with that degree added (both under that space's prior). A
# covariate whose basis leaves no room for another degree is kept as it is.
# Adds the column `evidence` (the ratio; NA without room); a `top` that has
# it already (from top_degree_probe()) is only filtered.
confirm_top_degree <- function(top, space, configs, log_marg_lik, post, model_prior,
                               evidence_needed = top_degree_evidence) {
  if (!is.data.frame(top) || nrow(top) == 0L) return(top)
  if (is.null(top$evidence)) {
    top <- top_degree_probe(top, space, configs, log_marg_lik, post, model_prior)$top
  }
  keep <- is.na(top$evidence) | top$evidence > evidence_needed
  out <- top[keep, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# The evidence of confirm_top_degree() for every row of `top`, and the
# models it evaluated: list(top, with the column `evidence`; probe, NULL or
# list(space, configs, values)). The moved models of all the covariates are
# evaluated in one call, in the space whose grids hold the next degree of
# each of them (a model's log marginal likelihood depends on its own
# degrees, not on the grids of the others), so that the data are set up
# once; each covariate's prior is that of the space with its own next
# degree added. `values` are the native values of the rows of `configs`,
# the models of the space the grids grow to. With `prepared` (data of
# grow_prepared(), whose grids hold the next degrees) they are evaluated on
# those.
top_degree_probe <- function(top, space, configs, log_marg_lik, post, model_prior,
                             prepared = NULL) {
  if (!is.data.frame(top) || nrow(top) == 0L) return(list(top = top, probe = NULL))
  configs <- as.matrix(configs)
  grids <- allowed_degrees(space)
  names(grids) <- space$covariates
  continuous <- space$data$continuous
  probe_grids <- grids
  checks <- lapply(seq_len(nrow(top)), function(i) {
    v <- top$covariate[i]
    wider <- next_grid(grids[[v]], space$basis_dim)
    if (is.null(wider)) return(NULL)
    j <- match(v, space$covariates)
    at_top <- which(configs[, j] == top$degree[i] & is.finite(log_marg_lik))
    at_top <- at_top[order(post[at_top], decreasing = TRUE)]
    at_top <- utils::head(at_top, top_degree_probes)
    if (length(at_top) == 0L) return(list())
    kept <- configs[at_top, , drop = FALSE]
    storage.mode(kept) <- "integer"
    moved <- kept
    moved[, j] <- max(wider)
    list(v = v, wider = wider, at_top = at_top, kept = kept, moved = moved)
  })
  probed <- which(vapply(checks, length, 1L) > 0L)
  evidence <- rep(NA_real_, nrow(top))
  if (length(probed) == 0L) {
    top$evidence <- evidence
    return(list(top = top, probe = NULL))
  }
  for (i in probed) probe_grids[[checks[[i]]$v]] <- checks[[i]]$wider
  probe <- grow_space(space, probe_grids)
  moved <- do.call(rbind, lapply(checks[probed], `[[`, "moved"))
  computation <- search_computation(probe, FALSE)
  # Every probe in full: the check compares a few models, none screened.
  if (!is.null(computation)) computation$screenMargin <- Inf
  res <- suppressWarnings(native_search_exhaustive(space_kind_name(probe),
                                                   if (is.null(prepared)) probe$data else
                                                     prepared,
                                                   model_prior, moved, computation))
  ends <- cumsum(vapply(checks[probed], function(ch) nrow(ch$moved), 1L))
  for (k in seq_along(probed)) {
    ch <- checks[[probed[k]]]
    rows <- seq.int(ends[k] - nrow(ch$moved) + 1L, ends[k])
    own_grids <- grids
    own_grids[[ch$v]] <- ch$wider
    own <- grow_space(space, own_grids)
    grid_prior <- function(x) {
      model_log_prior(x, model_prior, continuous, own$degrees, allowed_degrees(own))
    }
    log_kept <- log_marg_lik[ch$at_top] + grid_prior(ch$kept)
    log_moved <- res$logMargLik[rows] + grid_prior(ch$moved)
    log_moved <- log_moved[is.finite(log_moved)]
    evidence[probed[k]] <- if (length(log_moved) == 0L) 0 else
      exp(log_sum_exp(log_moved) - log_sum_exp(log_kept))
  }
  top$evidence <- evidence
  list(top = top, probe = list(space = probe, configs = moved, values = res))
}

# Per covariate and degree of the common grid, the posterior mass of the
# models that give the covariate that degree (rows: covariates).
degree_masses <- function(configs, post, space) {
  configs <- as.matrix(configs)
  post[!is.finite(post)] <- 0
  total <- sum(post)
  degrees <- space$degrees
  n <- nrow(configs)
  p <- ncol(configs)
  # Summed over the non-zero entries only (most entries of a wide chain's
  # cache are 0); degree 0 takes what the others leave.
  at <- which(configs != 0)
  column <- (at - 1) %/% n + 1
  weight <- post[(at - 1) %% n + 1]
  cell <- column + p * (match(configs[at], degrees) - 1)
  keep <- !is.na(cell)
  out <- matrix(0, p, length(degrees))
  if (any(keep)) {
    sums <- rowsum(weight[keep], cell[keep], reorder = TRUE)
    out[as.integer(rownames(sums))] <- sums[, 1]
  }
  zero <- match(0, degrees)
  if (!is.na(zero)) {
    # The columns as the codes of a factor directly (factor() would first
    # turn every entry into a string).
    groups <- structure(as.integer(column), levels = as.character(seq_len(p)), class = "factor")
    out[, zero] <- total - vapply(split(weight, groups), sum, 1)
  }
  if (total > 0) out / total else out
}

# Per covariate that may be smooth, whether its top degree binds (see
# top_degree_threshold and top_degree_ratio), from the models `configs` and
# their `post`, or from `masses`, the posterior mass of each covariate
# (rows) at each degree of the common grid (columns). A data frame
# (covariate, degree, mass at the top degree, below: the mass at the next
# lower degree) of the covariates whose top degree binds, with no rows when
# none does or the grid has no spline degree.
top_degree_mass <- function(configs, post, space, masses = NULL) {
  # Each covariate's own grid (the common grid without grids per covariate).
  grids <- allowed_degrees(space)
  tops <- vapply(grids, function(g) as.numeric(max(g)), 1)
  none <- data.frame(covariate = character(0), degree = numeric(0), mass = numeric(0),
                     below = numeric(0), stringsAsFactors = FALSE)
  smooth <- which(space$data$continuous %in% TRUE & tops >= 2)
  if (length(smooth) == 0L || (is.null(masses) && length(post) == 0L)) {
    return(none)
  }
  if (is.null(masses)) masses <- degree_masses(configs, post, space)
  at <- function(j, d) masses[j, match(d, space$degrees)]
  mass <- vapply(smooth, function(j) at(j, tops[j]), 1)
  below <- vapply(smooth, function(j) {
    g <- grids[[j]]
    at(j, g[length(g) - 1L])
  }, 1)
  high <- mass > top_degree_threshold & mass > top_degree_ratio * below
  if (!any(high)) {
    return(none)
  }
  data.frame(covariate = space$covariates[smooth][high], degree = tops[smooth][high],
             mass = unname(mass[high]), below = unname(below[high]),
             stringsAsFactors = FALSE)
}

# The degrees a grid `g` could add, every second one up to twice its top
# degree within the basis; NULL when the basis leaves no room.
wider_degrees <- function(g, basis_dim) {
  top_degree <- max(g)
  to <- min(2 * top_degree, basis_dim)
  if (to <= top_degree) return(NULL)
  if (to >= top_degree + 2) seq(top_degree + 2, to, by = 2) else to
}

# What a wider grid costs: the number of models of the space with the
# covariates' grids `wider` (named) instead of their own.
wider_cost <- function(space, wider) {
  sizes <- vapply(allowed_degrees(space), length, 1)
  names(sizes) <- space$covariates
  now <- prod(sizes)
  sizes[names(wider)] <- vapply(wider, length, 1)
  sprintf("%s models instead of %s", format_count(prod(sizes)), format_count(now))
}

# The one advice on top degrees that bind (`top`), given by the warning and
# the printed note of a table: a wider grid for each of those covariates
# alone, in the list form of `degrees`, with what it costs in models; a
# larger basis where the basis leaves no room.
top_degree_advice <- function(top, space) {
  grids <- allowed_degrees(space)
  names(grids) <- space$covariates
  basis_dim <- space$basis_dim
  wider <- lapply(top$covariate, function(v) {
    extra <- wider_degrees(grids[[v]], basis_dim)
    if (!is.null(extra)) as.integer(c(grids[[v]], extra))
  })
  names(wider) <- top$covariate
  if (any(vapply(wider, is.null, TRUE))) {
    return(sprintf("a larger basis_dim (now %d) and wider grids of degrees may fit better",
                   basis_dim))
  }
  # The others keep their grids: the common one, or their own.
  others <- if (is.null(space$covariate_degrees)) {
    paste0("c(", paste(space$degrees, collapse = ", "), ")")
  } else {
    "..."
  }
  sprintf("wider grids such as degrees = list(%s, %s) (%s) may fit better", others,
          paste0(names(wider), " = c(", vapply(wider, paste, "", collapse = ", "), ")",
                 collapse = ", "),
          wider_cost(space, wider))
}

# Why the growth of a default grid stopped, for the warning and the note.
grow_stop_text <- function(stopped) {
  switch(stopped,
         rounds = sprintf("the grid grew for %d round%s, the most a search grows it",
                          grow_max_rounds, if (grow_max_rounds == 1L) "" else "s"),
         size = sprintf(paste0("growing it further would make the space more than %s ",
                               "times as large as the first"), format(grow_max_factor)),
         basis = "the basis leaves no room for more degrees")
}

# Warns when the top degree of a covariate's grid binds (see
# top_degree_mass()), and returns the table of such covariates for the
# result's attribute. `masses`, when given, holds the posterior mass per
# covariate and degree (of a streamed enumeration) instead of the
# configurations and their posterior; `top`, when given, is that table
# already; `stopped` says why a growing grid stopped growing.
warn_top_degree <- function(configs = NULL, post = NULL, space, masses = NULL, top = NULL,
                            stopped = NULL) {
  if (is.null(top)) top <- top_degree_mass(configs, post, space, masses)
  if (nrow(top)) {
    # The printed note of the table repeats the same advice.
    attr(top, "advice") <- top_degree_advice(top, space)
    if (!is.null(stopped)) attr(top, "stopped") <- grow_stop_text(stopped)
    warning(paste0("The ", top_degree_finding(top), ": ", attr(top, "advice")), call. = FALSE)
  }
  top
}

# What the warning and the note say of the top degrees that bind: the
# degree and each covariate's mass there (the degree per covariate where
# their grids end at different degrees), and why a growing grid stopped.
top_degree_finding <- function(top) {
  degrees <- unique(top$degree)
  stopped <- attr(top, "stopped")
  masses <- format(signif(top$mass, 3))
  paste0(if (length(degrees) == 1L) {
    paste0("top degree of the grid (", format(degrees), " degrees of freedom) holds most of ",
           "the posterior mass of ", paste0(top$covariate, " (", masses, ")", collapse = ", "))
  } else {
    paste0("top degrees of their grids hold most of the posterior mass of ",
           paste0(top$covariate, " (", format(top$degree), " degrees of freedom: ", masses, ")",
                  collapse = ", "))
  }, if (is.character(stopped)) paste0(" (", stopped, ")"))
}

# The printed note of a models table whose grid was too narrow, else NULL.
top_degree_note <- function(models) {
  top <- attr(models, "topDegree")
  if (!is.data.frame(top) || nrow(top) == 0L) {
    return(NULL)
  }
  strwrap(paste0("Note: the ", top_degree_finding(top), "; ",
                 if (is.character(attr(top, "advice"))) attr(top, "advice") else
                   "a wider grid of degrees may fit better", "."), exdent = 2)
}

# ---- Estimates from the chains' own visits ------------------------------------

# Share of the late iterations that must revisit cached models, and share of
# the visits the cached models must hold, for the estimate renormalised over
# the cache to be the default of a chain that did not cache the whole space.
cache_default_share <- 0.99

# Batch-means Monte Carlo standard error of a mean per iteration, from the
# batches' totals `time` (batches x covariates) and lengths `len`, pooled over
# chains around the grand mean: differences between chains enlarge it as
# differences between the batches of one chain do. NA with fewer than two
# batches.
batch_means_mcse <- function(time, len) {
  n_batches <- length(len)
  if (n_batches < 2L) {
    return(rep(NA_real_, ncol(time)))
  }
  total <- sum(len)
  grand <- colSums(time) / total
  dev <- time / len - rep(grand, each = n_batches)
  sqrt(colSums(len * dev^2) / (n_batches - 1) / total)
}

# The same for the ratio sum(s) / sum(k) of per-iteration sums s and counts k
# (a mean over the iterations that flip a covariate), by the linearised ratio.
batch_ratio_mcse <- function(s, k, len) {
  n_batches <- length(len)
  if (n_batches < 2L) {
    return(rep(NA_real_, ncol(s)))
  }
  total <- sum(len)
  ratio <- colSums(s) / colSums(k)
  rate <- colSums(k) / total
  dev <- (s - k * rep(ratio, each = n_batches)) / len / rep(rate, each = n_batches)
  out <- sqrt(colSums(len * dev^2) / (n_batches - 1) / total)
  out[!is.finite(ratio)] <- NA_real_
  out
}

# Estimate of the cached models' share of the whole posterior. The visits of
# the best cached models (by `post`, until they hold half of it) estimate
# their posterior mass, and `post`, renormalised over the cache, gives the
# share of the cache's mass they hold: the ratio is the cache's mass. (The
# share of all visits spent in cached models would overstate it: a model
# visited once is cached because it was visited.)
cache_share_estimate <- function(post, hits, total) {
  ok <- is.finite(post)
  post <- post[ok]
  hits <- hits[ok]
  if (total <= 0 || !length(post) || sum(post) <= 0) {
    return(NA_real_)
  }
  ord <- order(post, decreasing = TRUE)
  top <- ord[seq_len(which(cumsum(post[ord]) >= 0.5 * sum(post))[1L])]
  min(1, sum(hits[top]) / total / (sum(post[top]) / sum(post)))
}

# The chains' own estimates: visit frequencies of inclusion, smoothness and
# every degree of the grid with batch-means standard errors, and the
# Rao-Blackwellised inclusion of the covariates with two states. `visits` is
# the list of the chains' native records, `hits` and `post` those of the
# cached models (over the union of the caches), `chain_length` the
# iterations per chain.
chain_estimates <- function(visits, hits, post, chain_length, space) {
  covs <- space$covariates
  stack <- function(k) do.call(rbind, lapply(visits, `[[`, k))
  len <- unlist(lapply(visits, `[[`, "batchLength"))
  included_time <- stack("includedTime")
  smooth_time <- stack("smoothTime")
  flip_sum <- stack("flipSum")
  flip_count <- stack("flipCount")
  total <- sum(len)
  freq <- function(time) if (total > 0) colSums(time) / total else rep(NA_real_, length(covs))
  visit_est <- data.frame(covariate = covs, included = freq(included_time),
                          smooth = freq(smooth_time),
                          mcse = batch_means_mcse(included_time, len),
                          mcse_smooth = batch_means_mcse(smooth_time, len),
                          stringsAsFactors = FALSE, row.names = NULL)
  flips <- colSums(flip_count)
  rb <- ifelse(flips > 0, colSums(flip_sum) / pmax(flips, 1), NA_real_)
  rb_est <- data.frame(covariate = covs, included = rb,
                       mcse = batch_ratio_mcse(flip_sum, flip_count, len),
                       flips = flips, stringsAsFactors = FALSE, row.names = NULL)
  # Time at each degree of the grid; a covariate that may not be smooth
  # counts at 0 or 1 by its value, the column of a value off the grid drops.
  slot_time <- Reduce(`+`, lapply(visits, `[[`, "slotTime"))
  degrees <- space$degrees
  deg_time <- matrix(0, length(covs), length(degrees),
                     dimnames = list(covs, format(degrees, trim = TRUE)))
  deg_time[] <- slot_time[, seq_along(degrees)]
  linear <- !space$data$continuous
  if (any(linear)) {
    deg_time[linear, ] <- 0
    at <- match(c(0, 1), degrees)
    for (s in 1:2) if (!is.na(at[s])) deg_time[linear, at[s]] <- slot_time[linear, s]
  }
  n_chains <- length(visits)
  per_chain <- if (n_chains > 1L) {
    vapply(visits, function(v) {
      if (sum(v$batchLength) > 0) colSums(v$includedTime) / sum(v$batchLength)
      else rep(NA_real_, length(covs))
    }, numeric(length(covs)))
  }
  late <- sum(vapply(visits, `[[`, numeric(1), "lateIterations"))
  late_new <- sum(vapply(visits, `[[`, numeric(1), "lateNew"))
  list(visits = visit_est, rao_blackwell = rb_est,
       degrees = if (total > 0) deg_time / total else deg_time * NA_real_,
       per_chain = if (!is.null(per_chain)) matrix(per_chain, length(covs),
                                                   dimnames = list(covs, NULL)),
       chains = n_chains, iterations = chain_length,
       visit_share = if (total > 0) sum(hits) / total else NA_real_,
       cache_share = cache_share_estimate(post, hits, total),
       revisit_share = if (late > 0) 1 - late_new / late else NA_real_)
}

# Whether the estimate renormalised over the cache is the default of a chain
# result: where the cache holds every model of the space, where no chain ran,
# or where no cache filled up, the cached models had at least 99% of the
# visits and at least 99% of the second half's iterations revisited cached
# models (so that the chains found few models they had not seen before: the
# share of such first visits estimates the posterior mass not yet seen).
cache_holds_posterior <- function(est, models) {
  if (isTRUE(est$cache_exhausted) || isTRUE(est$iterations == 0)) {
    return(TRUE)
  }
  !isTRUE(attr(models, "cacheFull")) &&
    isTRUE(est$visit_share >= cache_default_share) &&
    isTRUE(est$revisit_share >= cache_default_share)
}

# The chains' estimates while the table is still the chains' whole result,
# else NULL.
search_chain_estimates <- function(models) {
  est <- attr(models, "chainInclusion")
  if (is.list(est) && is.data.frame(est$visits) &&
      identical(est$visits$covariate, model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(est)
  }
  NULL
}

# The inclusion probabilities of a chain result by the estimate asked for.
chain_inclusion <- function(models, est, estimate) {
  exact <- isTRUE(est$cache_exhausted)
  if (is.null(estimate)) {
    estimate <- if (cache_holds_posterior(est, models)) "cache" else "visits"
    chosen <- "default"
  } else {
    chosen <- "asked"
  }
  out <- switch(estimate,
    visits = est$visits,
    rao_blackwell = {
      rb <- est$rao_blackwell
      # Covariates with more than two states keep their visit frequencies.
      none <- is.na(rb$included)
      rb$included[none] <- est$visits$included[none]
      rb$mcse[none] <- est$visits$mcse[none]
      data.frame(covariate = rb$covariate, included = rb$included,
                 smooth = est$visits$smooth, mcse = rb$mcse,
                 mcse_smooth = est$visits$mcse_smooth, stringsAsFactors = FALSE)
    },
    cache = {
      incl <- attr(models, "inclusionProbs")
      err <- if (exact) 0 else NA_real_
      data.frame(covariate = incl$covariate, included = incl$included,
                 smooth = incl$smooth, mcse = err, mcse_smooth = err,
                 stringsAsFactors = FALSE)
    })
  structure(out, class = c("quillmoor_inclusion", "data.frame"), estimate = estimate,
            chosen = chosen, exact = exact, chains = est$chains,
            iterations = est$iterations, cache_share = est$cache_share,
            revisit_share = est$revisit_share, degrees = est$degrees)
}

#' @export
print.quillmoor_inclusion <- function(x, ...) {
  chains <- attr(x, "chains")
  run <- paste0(chains, if (identical(chains, 1L)) " chain of " else " chains of ",
                format_count(attr(x, "iterations")), " iterations")
  text <- switch(attr(x, "estimate"),
    visits = paste0("Inclusion probabilities: visit frequencies of ", run,
                    " (consistent), with batch-means Monte Carlo standard errors."),
    rao_blackwell = paste0("Inclusion probabilities: Rao-Blackwellised over the flips of ",
                           run, " (consistent), with batch-means Monte Carlo standard ",
                           "errors; covariates with more than two states and `smooth` ",
                           "by visit frequencies."),
    cache = paste0("Inclusion probabilities: renormalised over the cached models",
                   if (isTRUE(attr(x, "exact"))) " (they are the whole space: exact)"
                   else if (identical(attr(x, "chosen"), "default"))
                     " (the chains kept revisiting them; no Monte Carlo standard error)"
                   else " (no Monte Carlo standard error; biased where the posterior is spread over more models than the cache holds)",
                   "."))
  cat(strwrap(text), sep = "\n")
  print(as.data.frame(unclass(x)[c("covariate", "included", "smooth", "mcse", "mcse_smooth")],
                      stringsAsFactors = FALSE), ...)
  invisible(x)
}
