# A default grid of degrees that adapts to the data: after a search, each
# covariate whose top degree binds (see top_degree_mass()) gets a wider grid
# of its own, and the search goes on over the grown space, until no top
# degree binds or a cap is reached.

# At most this many rounds of growth per search.
grow_max_rounds <- 3L

# A covariate's grid grows when its top degree binds and the next degree
# would hold at least this share of the top degree's mass (see
# confirm_top_degree()). Growth is cheap beside bands that miss the curve:
# on sin(2 pi x) (n = 200, five covariates, 100 data sets), growing only
# where the next degree held more than the top stopped at c(0:4, 6) in 17
# data sets, whose bands covered 0.77 of the truth; with a quarter every
# grid reached c(0:4, 6, 8) and the bands covered 0.95, for 1.7 times the
# models of 0:4.
grow_evidence <- 0.25

# A round of growth may not make the space more than this many times as
# large as the space the search started from.
grow_max_factor <- 8

# Whether searches grow the grids of a space: model_space() records it; a
# space without the record (saved by an earlier version) does not grow.
space_grows <- function(space) {
  isTRUE(space$grow) && max(space$degrees) >= 2L
}

# `grow` of model_space(): NULL grows the default grid only.
check_grow <- function(grow, degrees_given) {
  if (is.null(grow)) return(!degrees_given)
  if (!is.logical(grow) || length(grow) != 1L || is.na(grow)) {
    arg_stop("grow", "must be NULL (grow the default grid only), TRUE or FALSE")
  }
  grow
}

# The grid `g` with its next degree: two above its top degree, or the largest
# the basis allows; NULL when the basis leaves no room.
next_grid <- function(g, basis_dim) {
  top <- max(g)
  nxt <- min(top + 2L, basis_dim)
  if (nxt <= top) return(NULL)
  as.integer(c(g, nxt))
}

# The space with the covariates' grids `grids` (one per covariate, 0:1 for
# those that may not be smooth): the common grid becomes their union, the
# spline variances reach its top degree, and the grids per covariate are
# recorded as model_space() records them.
grow_space <- function(space, grids) {
  grids <- lapply(grids, as.integer)
  names(grids) <- space$covariates
  common <- sort(unique(unlist(grids, use.names = FALSE)))
  common <- as.integer(union(0:1, common))
  top <- max(common)
  data <- space$data
  for (j in seq_along(data$rho.list)) {
    lambdas <- data$lambdas.list[[j]]
    if (length(lambdas) && isTRUE(data$continuous[j])) {
      data$rho.list[[j]] <- spline_rho(lambdas, seq.int(2L, top) - 1)
    }
  }
  data$degrees <- common
  smooth <- data$continuous %in% TRUE
  same <- vapply(seq_along(grids), function(j) !smooth[j] || identical(grids[[j]], common),
                 TRUE)
  if (all(same)) {
    data$covDegrees <- NULL
    space$covariate_degrees <- NULL
  } else {
    data$covDegrees <- unname(lapply(grids, as.numeric))
    space$covariate_degrees <- grids
  }
  space$data <- data
  space$degrees <- common
  space
}

# The next round of growth after a search whose binding top degrees are
# `top` (from top_degree_mass()), for a search that started from `size0`
# models: list(space, covariates grown, grids, size before and after), or
# list(stop = the reason: "basis", "size" or "rounds") when no covariate
# can grow.
grow_round <- function(space, top, size0, round) {
  grids <- allowed_degrees(space)
  names(grids) <- space$covariates
  # The strongest evidence first: where the cap stops a round, the
  # covariates that need more degrees the most grow.
  ord <- order(-top$mass, top$below)
  wider <- lapply(top$covariate[ord], function(v) next_grid(grids[[v]], space$basis_dim))
  names(wider) <- top$covariate[ord]
  wider <- wider[!vapply(wider, is.null, TRUE)]
  if (length(wider) == 0L) return(list(stop = "basis"))
  if (round > grow_max_rounds) return(list(stop = "rounds"))
  size <- space_size(space)
  grown <- character(0)
  new_size <- size
  for (v in names(wider)) {
    trial <- grids
    trial[[v]] <- wider[[v]]
    trial_size <- prod(vapply(trial, length, 1))
    if (trial_size > grow_max_factor * size0) break
    grids <- trial
    new_size <- trial_size
    grown <- c(grown, v)
  }
  if (length(grown) == 0L) return(list(stop = "size"))
  list(space = grow_space(space, grids), covariates = grown, grids = grids[grown],
       size = size, new_size = new_size)
}

# The message before a round of growth: which grids grow, and what it costs.
grow_message <- function(plan, cost) {
  message(sprintf("Top degree binding for %s: growing %s; %s",
                  paste(plan$covariates, collapse = ", "),
                  paste0(plan$covariates, " to ", vapply(plan$grids, deparse_grid, ""),
                         collapse = ", "),
                  cost))
}

# A grid as R code: "0:4", "c(0:4, 6, 8)".
deparse_grid <- function(g) {
  g <- as.integer(g)
  run <- 1L
  while (run < length(g) && g[run + 1L] == g[run] + 1L) run <- run + 1L
  head <- if (run >= 3L) paste0(g[1L], ":", g[run]) else paste(g[seq_len(run)], collapse = ", ")
  if (run == length(g)) {
    return(if (run >= 3L) head else paste0("c(", head, ")"))
  }
  paste0("c(", head, ", ", paste(g[-seq_len(run)], collapse = ", "), ")")
}

# What a models table records of the growth of its grids: the grids the
# search started from and ended with, per covariate, and the rounds.
grow_record <- function(first, final, rounds, stopped) {
  start <- allowed_degrees(first)
  end <- allowed_degrees(final)
  names(start) <- names(end) <- first$covariates
  changed <- !mapply(identical, lapply(start, as.integer), lapply(end, as.integer))
  list(rounds = rounds, covariates = first$covariates[changed],
       from = start[changed], to = end[changed], stopped = stopped)
}

# The space of a models table: `space` itself, or where a search grew its
# grids, `space` with the grids the table records.
models_space <- function(models, space) {
  grown <- attr(models, "grown")
  if (!is.list(grown) || length(grown$covariates) == 0L || !space_grows(space)) {
    return(space)
  }
  grids <- allowed_degrees(space)
  names(grids) <- space$covariates
  if (!all(grown$covariates %in% names(grids)) ||
      !all(mapply(identical, lapply(grids[grown$covariates], as.integer),
                  lapply(grown$from, as.integer)))) {
    return(space)
  }
  grids[grown$covariates] <- grown$to
  grow_space(space, grids)
}

# The space in which a model of a space whose grids grow is evaluated or
# sampled: where `config` (a vector, or one row of a models table) gives a
# covariate that may be smooth a whole degree above its grid but within the
# basis, as a search that grew the grid can, that degree joins the
# covariate's grid; otherwise the space itself. Anything else about
# `config` is left to its checks.
config_space <- function(space, config) {
  if (!space_grows(space)) return(space)
  covs <- space$covariates
  if (is.data.frame(config)) {
    if (nrow(config) != 1L || !all(covs %in% names(config))) return(space)
    config <- unlist(config[1L, covs, drop = TRUE])
  }
  if (!is.numeric(config) || is.matrix(config) || length(config) != length(covs) ||
      anyNA(config)) {
    return(space)
  }
  if (!is.null(names(config))) {
    if (!setequal(names(config), covs)) return(space)
    config <- config[covs]
  }
  grids <- allowed_degrees(space)
  above <- which(space$data$continuous %in% TRUE & is_whole_degree(config) &
                   config > vapply(grids, max, 1) & config <= space$basis_dim)
  if (length(above) == 0L) return(space)
  for (j in above) grids[[j]] <- c(grids[[j]], as.integer(config[j]))
  grow_space(space, grids)
}

# ---- Exhaustive search with growth ----------------------------------------------

# The enumeration of a space whose grids grow. Each round evaluates only the
# models the grown grids add, where the previous table holds every model
# and no screening depends on the space; otherwise it enumerates the grown
# space anew. In this process the models evaluated outside the enumerations
# (those of the checks of the top degrees and those the grids add) are
# evaluated on one set of data, prepared for every degree the grids can
# grow to, whose cross-products of the columns are formed once for all the
# rounds.
search_enumerate_grown <- function(space, model_prior, keep, cluster, progress) {
  first <- search_enumerate(space, model_prior, keep, cluster, progress, NULL,
                            warn_top = FALSE)
  prepared <- if (is.null(cluster)) grow_prepared(space)
  grow_rounds(space, model_prior, first, function(res, space, plan, probe) {
    reuse <- is.null(attr(res, "numReturned")) && plan$new_size <= max_full_models &&
      !screens(search_computation(space, FALSE))
    if (progress) {
      grow_message(plan, sprintf("the space grows from %s to %s models (%s to evaluate)",
                                 format_count(plan$size), format_count(plan$new_size),
                                 format_count(if (reuse) plan$new_size - plan$size else
                                   plan$new_size)))
    }
    if (reuse) {
      extend_enumeration(res, space, plan$space, model_prior, cluster, progress, probe,
                         prepared)
    } else {
      search_enumerate(plan$space, model_prior, keep, cluster, progress, NULL,
                       warn_top = FALSE)
    }
  }, prepared)
}

# The space whose grids hold every degree the grids of `space` can grow to
# (each covariate that may be smooth, its grid grown by next_grid() until
# the basis leaves no room): a model of any grown space or of a check of
# its top degrees is a model of it, with the same spline variances.
grow_universe <- function(space) {
  grids <- allowed_degrees(space)
  for (j in which(space$data$continuous %in% TRUE)) {
    repeat {
      wider <- next_grid(grids[[j]], space$basis_dim)
      if (is.null(wider)) break
      grids[[j]] <- wider
    }
  }
  grow_space(space, grids)
}

# The data of grow_universe(space) prepared natively for this process.
grow_prepared <- function(space) {
  universe <- grow_universe(space)
  native_stream_prepare(space_kind_name(universe), universe$data,
                        search_computation(universe, FALSE))
}

# Growth rounds from the table `res` of a search over `space`: while the
# top degrees of some covariates bind and no cap stops it, the grids grow
# and `next_round(res, space, plan, probe)` gives the table of the grown
# space (`probe`: the models the check of the top degrees evaluated, see
# top_degree_probe(), on the `prepared` data of grow_prepared() if given).
# The check of the last table serves the warning too.
grow_rounds <- function(space, model_prior, res, next_round, prepared = NULL) {
  first <- space
  size0 <- space_size(space)
  rounds <- 0L
  stopped <- NULL
  repeat {
    checked <- top_degree_probe(attr(res, "topDegree"), space, res[space$covariates],
                                res$logMargLik, res$post, model_prior, prepared)
    top <- confirm_top_degree(checked$top, space, evidence_needed = grow_evidence)
    if (!is.data.frame(top) || nrow(top) == 0L) break
    plan <- grow_round(space, top, size0, rounds + 1L)
    if (!is.null(plan$stop)) {
      stopped <- plan$stop
      break
    }
    res <- next_round(res, space, plan, checked$probe)
    space <- plan$space
    rounds <- rounds + 1L
  }
  finish_grown(res, first, space, rounds, stopped, checked$top)
}

# The table of the grown space from the table `res` of every model of
# `space`: the models the grown grids add are evaluated, the others keep
# their values, and every log prior follows the grown grids. Added models
# that the check of the top degrees evaluated (`probe`, from
# top_degree_probe(), or NULL) take its values: the same configurations,
# on the same data and spline variances, unscreened. With `prepared` (data
# of grow_prepared(), in this process) the other added models are evaluated
# on them.
extend_enumeration <- function(res, space, grown, model_prior, cluster, progress,
                               probe = NULL, prepared = NULL) {
  covs <- space$covariates
  old <- as.matrix(res[covs])
  storage.mode(old) <- "integer"
  all_configs <- enumerate_models(grown)
  old_grids <- allowed_degrees(space)
  in_old <- Reduce(`&`, lapply(seq_along(covs), function(j) {
    all_configs[, j] %in% old_grids[[j]]
  }))
  added <- all_configs[!in_old, , drop = FALSE]
  computation <- search_computation(grown, progress && is.null(cluster))
  known <- probe_rows(probe, added, grown)
  todo <- added[is.na(known), , drop = FALSE]
  values <- if (nrow(todo) > 0L && !is.null(prepared) && is.null(cluster)) {
    list(native_search_exhaustive(space_kind_name(grown), prepared, model_prior, todo,
                                  computation, progress))
  } else if (nrow(todo) > 0L) {
    with_backend(cluster, function(backend) {
      configs_runs(todo, grown, model_prior, computation, backend, progress)
    })
  }
  new <- fill_probe_rows(if (!is.null(values)) bind_runs(values), probe, known)
  raise_collected_warnings(warning_counts(values))
  bad_new <- is.na(new$logMargLik)
  warn_unfit(bad_new, added, grown$n, space_column_counts(grown))
  configs <- rbind(old, added)
  log_marg_lik <- c(res$logMargLik, new$logMargLik)
  log_prior <- model_log_prior(configs, model_prior, grown$data$continuous, grown$degrees,
                               allowed_degrees(grown))
  normalised <- posterior_probs(log_marg_lik + log_prior)
  R2 <- if (!is.null(res$R2)) c(res$R2, ifelse(bad_new, NA_real_, new$R2))
  diagnostics <- attr(res, "diagnostics")
  if (is.data.frame(diagnostics) && is.data.frame(attr(new, "diagnostics"))) {
    diagnostics <- rbind(diagnostics, attr(new, "diagnostics"))
  } else {
    diagnostics <- NULL
  }
  post <- normalised$post
  new_models_table(configs,
                   list(logMargLik = log_marg_lik, logPrior = log_prior, post = post, R2 = R2),
                   grown,
                   list(model_prior = model_prior, search = "exhaustive",
                        logNormConst = normalised$logNormConst, diagnostics = diagnostics,
                        numModels = space_size(grown),
                        topDegree = top_degree_mass(configs, post, grown)))
}

# For each row of `added` (configurations of the grown space `grown`), the
# row of the probe's models with the same configuration, or NA: none
# without a probe, where its models gave native warnings (which the grown
# table counts), or where the probe's space holds other spline variances
# than the grown space. Models the probe could not evaluate are evaluated
# again, so that their warnings are counted.
probe_rows <- function(probe, added, grown) {
  none <- rep(NA_integer_, nrow(added))
  if (is.null(probe) || nrow(added) == 0L || length(attr(probe$values, "warnings")) > 0L) {
    return(none)
  }
  same_rho <- identical(lapply(probe$space$data$rho.list, function(r) {
    r[seq_len(min(length(r), max(grown$degrees) - 1L))]
  }), grown$data$rho.list)
  if (!same_rho) return(none)
  key <- function(m) do.call(paste, c(unname(as.data.frame(m)), sep = ","))
  found <- match(key(added), key(probe$configs))
  found[!is.na(found) & !is.finite(probe$values$logMargLik[found])] <- NA_integer_
  found
}

# The frame of the added models in their order: the rows `new` evaluated
# now (those of `known` NA, in order) and the probe's rows `known`.
fill_probe_rows <- function(new, probe, known) {
  if (!any(!is.na(known))) return(new)
  from_probe <- probe$values[known[!is.na(known)], , drop = FALSE]
  rows <- if (is.null(new)) from_probe else rbind(new, from_probe)
  order_rows <- order(c(which(is.na(known)), which(!is.na(known))))
  out <- rows[order_rows, , drop = FALSE]
  rownames(out) <- NULL
  diag_new <- if (!is.null(new)) attr(new, "diagnostics")
  diag_probe <- attr(probe$values, "diagnostics")
  if (is.data.frame(diag_probe) && (is.null(new) || is.data.frame(diag_new))) {
    d <- rbind(diag_new, diag_probe[known[!is.na(known)], , drop = FALSE])[order_rows, ,
                                                                           drop = FALSE]
    rownames(d) <- NULL
    attr(out, "diagnostics") <- d
  }
  out
}

# The last table of a search whose grids grew: the record of the growth, and
# the top-degree warning where the final grids still bind; `checked`, the
# top degrees of the final table with their evidence (top_degree_probe()).
finish_grown <- function(res, first, final, rounds, stopped, checked) {
  top <- confirm_top_degree(checked, final)
  binds <- is.data.frame(top) && nrow(top) > 0L
  if (rounds > 0L) attr(res, "grown") <- grow_record(first, final, rounds, if (binds) stopped)
  if (is.data.frame(top)) {
    attr(res, "topDegree") <- warn_top_degree(space = final, top = top,
                                              stopped = if (binds) stopped)
  }
  res
}

# ---- Stochastic search with growth ----------------------------------------------

# Chains over a space whose grids grow: `run(space, start)` runs the chains
# of the search (from its own start when `start` is NULL). After chains
# whose top degrees bind, chains of the same length run over the grown space
# from the best model found so far. The result is that of the last chains.
search_stochastic_grown <- function(space, model_prior, run, chain_length, chains,
                                    progress) {
  grow_rounds(space, model_prior, run(space, NULL), function(res, space, plan, probe) {
    if (progress) {
      grow_message(plan, sprintf(paste0("the space grows from %s to %s models; %s of %s ",
                                        "iterations more from the best model found"),
                                 format_count(plan$size), format_count(plan$new_size),
                                 if (chains == 1L) "a chain" else paste(chains, "chains"),
                                 format_count(chain_length)))
    }
    run(plan$space, as.numeric(unlist(res[1L, space$covariates])))
  })
}
