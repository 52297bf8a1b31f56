# Marginal likelihoods and model-space searches for normal responses.

# ---- Native entry points: one thin wrapper each -------------------------------

native_log_marg_lik <- function(config, data) {
  .Call("cpp_logMargLik", as.numeric(config), data, PACKAGE = "quillmoor")
}

native_exhaustive2 <- function(data, model_prior, configs) {
  .Call("cpp_exhaustive2", data, model_prior, configs, PACKAGE = "quillmoor")
}

# The older n x n variant; `data` must carry "Z.tcrossprod.list".
native_exhaustive <- function(data, model_prior, configs) {
  .Call("cpp_exhaustive", data, model_prior, configs, PACKAGE = "quillmoor")
}

native_stoch_search <- function(data, model_prior, options) {
  .Call("cpp_stochSearch", data, model_prior, options, PACKAGE = "quillmoor")
}

# `data` must carry "Z.tcrossprod.list".
native_calculate_model <- function(config, data) {
  .Call("cpp_calculateModel", as.numeric(config), data, PACKAGE = "quillmoor")
}

# ---- Helpers ------------------------------------------------------------------

log_sum_exp <- function(x) {
  m <- max(x)
  if (!is.finite(m)) {
    return(m)
  }
  m + log(sum(exp(x - m)))
}

# Largest space that search_exhaustive() enumerates by itself.
max_exhaustive_models <- 2^22

warn_not_a_number <- function(log_marg_lik) {
  bad <- sum(is.nan(log_marg_lik))
  if (bad > 0L) {
    warning(sprintf(paste0("%d model(s) have a log marginal likelihood that is not a ",
                           "number (too many covariates for the observations, or a ",
                           "singular design); their posterior probabilities are not ",
                           "numbers either"), bad), call. = FALSE)
  }
}

# Runs `fun(cl)` on a cluster: the given `parallel` cluster, or a local PSOCK
# cluster of `cluster` workers that see this session's library paths.
with_cluster <- function(cluster, fun) {
  if (!requireNamespace("parallel", quietly = TRUE)) {
    arg_stop("cluster", "needs the parallel package")
  }
  if (inherits(cluster, "cluster")) {
    return(fun(cluster))
  }
  n_workers <- check_count(cluster, "cluster", min = 1)
  cl <- parallel::makePSOCKcluster(n_workers)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
  fun(cl)
}

check_cluster <- function(cluster) {
  if (!is.null(cluster) && !inherits(cluster, "cluster")) {
    check_count(cluster, "cluster", min = 1)
  }
  invisible(cluster)
}

# A models table: one column per covariate with its degrees of freedom, then
# the given value columns, sorted by posterior probability.
new_models_table <- function(configs, values, space, attrs) {
  table <- as.data.frame(matrix(as.numeric(configs), nrow = nrow(configs),
                                dimnames = list(NULL, space$covariates)),
                         optional = TRUE)
  for (k in names(values)) table[[k]] <- values[[k]]
  ord <- order(table$post, decreasing = TRUE, na.last = TRUE)
  table <- table[ord, , drop = FALSE]
  rownames(table) <- NULL
  # Per-model diagnostics of an evaluator follow the rows.
  if (is.data.frame(attrs$diagnostics)) {
    attrs$diagnostics <- attrs$diagnostics[ord, , drop = FALSE]
    rownames(attrs$diagnostics) <- NULL
  }
  attrs <- c(list(covariates = space$covariates, continuous = space$data$continuous,
                  degrees = space$degrees), attrs)
  if (is_glm_space(space)) attrs$family <- family_label(space$family)
  for (k in names(attrs)) attr(table, k) <- attrs[[k]]
  class(table) <- c("quillmoor_models", "data.frame")
  table
}

# ---- Marginal likelihood ------------------------------------------------------

#' Log marginal likelihood of one model
#'
#' The log marginal likelihood of an additive model of the space, up to a
#' constant shared by all models of the same space: the spline coefficients are
#' integrated out as Gaussian random effects, the linear coefficients under a
#' g-prior with the space's hyper-g or hyper-g/n prior on g, and the error
#' variance under the reference prior.
#'
#' @param space A model space from [model_space()].
#' @param config Numeric vector with one entry per covariate (named, or in the
#'   order of `space$covariates`): 0 excluded, 1 linear, above 1 a spline with
#'   that many degrees of freedom. A smooth covariate may take a fractional
#'   value between 1 and `basis_dim + 1`, or a whole value up to the largest
#'   degree of the grid.
#' @return The log marginal likelihood, `NaN` for a model that cannot be
#'   identified (more covariates than the observations allow, a singular design).
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' log_marg_lik(space, c(Wind = 1, Temp = 3))
#' log_marg_lik(space, c(Wind = 2.5, Temp = 1))
#' @export
log_marg_lik <- function(space, config) {
  check_space(space)
  config <- check_config(config, space)
  if (is_glm_space(space)) {
    return(native_glm_log_marg_lik(config, space$data, space$computation))
  }
  native_log_marg_lik(config, space$data)
}

# ---- Exhaustive search --------------------------------------------------------

# `computation`: the options of a generalised space, NULL for a normal one.
exhaustive_worker <- function(configs, data, model_prior, computation = NULL) {
  if (is.null(computation)) {
    return(native_exhaustive2(data, model_prior, configs))
  }
  native_glm_exhaustive(data, model_prior, configs, computation)
}

#' Evaluate every model of a space
#'
#' Computes the log marginal likelihood, log prior and posterior probability of
#' every model of the space, or of the given configurations, with posterior
#' probabilities normalised over the models evaluated.
#'
#' With `cluster`, the configurations are split into one chunk per worker and
#' the posterior probabilities are recombined from `logMargLik + logPrior` with
#' one log-sum-exp over all rows, so the result equals that of a single run.
#'
#' @param space A model space from [model_space()].
#' @param model_prior Prior over the model space: `"dependent"` (the number of
#'   included covariates uniform, and each degree of an included smooth
#'   covariate equally likely), `"dep.linear"`, `"independent"` or
#'   `"exponential"`.
#' @param models Optional matrix or data frame of configurations (one model per
#'   row, one column per covariate, whole degrees from the grid). By default
#'   every model of the space, at most 2^22 (about 4.2 million) of them.
#' @param cluster Optional `parallel` cluster, or a number of local worker
#'   processes to start for the call. The workers must be able to load quillmoor.
#' @return A `quillmoor_models` data frame: one column per covariate (its degrees
#'   of freedom), then `logMargLik`, `logPrior`, `post` and (normal responses)
#'   `R2`, sorted by `post` decreasing, with the attribute `logNormConst` (log
#'   of the sum of the unnormalised posterior over the models). For generalised
#'   responses the attribute `diagnostics` holds, row by row, the mode and
#'   variance of z = log(g), the number of z values visited and of IWLS
#'   iterations of each model.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' models <- search_exhaustive(space)
#' models
#' @export
search_exhaustive <- function(space, model_prior = "dependent", models = NULL,
                              cluster = NULL) {
  check_space(space)
  model_prior <- check_model_prior(model_prior, space)
  check_cluster(cluster)
  if (is.null(models)) {
    size <- space_size(space)
    if (size > max_exhaustive_models) {
      arg_stop("space", "has ", format(size, big.mark = ",", scientific = FALSE),
               " models, more than search_exhaustive() enumerates (",
               format(max_exhaustive_models, big.mark = ",", scientific = FALSE),
               "); use search_stochastic() or pass the configurations in `models`")
    }
    configs <- enumerate_models(space)
  } else {
    configs <- check_config_matrix(models, space)
  }

  if (is.null(cluster)) {
    res <- exhaustive_worker(configs, space$data, model_prior, space$computation)
    log_norm_const <- log_sum_exp(res$logMargLik + res$logPrior)
  } else {
    res <- with_cluster(cluster, function(cl) {
      chunks <- parallel::splitIndices(nrow(configs), length(cl))
      chunks <- chunks[lengths(chunks) > 0L]
      parts <- parallel::clusterApply(cl, lapply(chunks, function(i) configs[i, , drop = FALSE]),
                                      exhaustive_worker, space$data, model_prior,
                                      space$computation)
      out <- do.call(rbind, parts)
      diagnostics <- lapply(parts, attr, "diagnostics")
      if (all(vapply(diagnostics, is.data.frame, logical(1)))) {
        attr(out, "diagnostics") <- do.call(rbind, diagnostics)
      }
      out
    })
    log_post <- res$logMargLik + res$logPrior
    log_norm_const <- log_sum_exp(log_post)
    res$post <- exp(log_post - log_norm_const)
  }
  warn_not_a_number(res$logMargLik)

  new_models_table(configs,
                   list(logMargLik = res$logMargLik, logPrior = res$logPrior,
                        post = res$post, R2 = res$R2),
                   space,
                   list(model_prior = model_prior, search = "exhaustive",
                        logNormConst = log_norm_const,
                        diagnostics = attr(res, "diagnostics")))
}

# ---- Stochastic search --------------------------------------------------------

stoch_worker <- function(chain, data, model_prior, options, computation = NULL) {
  if (is.null(computation)) {
    return(native_stoch_search(data, model_prior, options))
  }
  native_glm_stoch_search(data, model_prior, options, computation)
}

# The models of one chain's result as a configuration matrix and value columns.
chain_models <- function(raw, n_covs) {
  configs <- matrix(unlist(lapply(raw, `[[`, "configuration")), ncol = n_covs,
                    byrow = TRUE)
  value <- function(k) {
    vapply(raw, function(m) as.numeric(m$information[[k]]), numeric(1))
  }
  list(configs = configs,
       values = list(logMargLik = value("logMargLik"), logPrior = value("logPrior"),
                     post = value("post"), hits = as.integer(value("hits"))))
}

# Union of several chains' models by configuration: visits added, posterior
# renormalised over the union.
merge_chains <- function(chains, n_covs) {
  configs <- do.call(rbind, lapply(chains, `[[`, "configs"))
  values <- lapply(c("logMargLik", "logPrior", "hits"), function(k) {
    unlist(lapply(chains, function(ch) ch$values[[k]]))
  })
  names(values) <- c("logMargLik", "logPrior", "hits")
  key <- apply(configs, 1L, paste, collapse = "-")
  first <- !duplicated(key)
  hits <- vapply(split(values$hits, factor(key, levels = unique(key))), sum, numeric(1))
  log_post <- values$logMargLik[first] + values$logPrior[first]
  log_norm_const <- log_sum_exp(log_post)
  list(configs = configs[first, , drop = FALSE],
       values = list(logMargLik = values$logMargLik[first],
                     logPrior = values$logPrior[first],
                     post = exp(log_post - log_norm_const),
                     hits = as.integer(hits)),
       logNormConst = log_norm_const)
}

#' Search the model space with a Markov chain
#'
#' Runs the Metropolis-Hastings chain over model configurations: each step moves
#' one covariate one position along its grid of degrees (or in and out for a
#' linear-only covariate), or swaps the degrees of two covariates that may be
#' smooth. The best models seen are kept in a cache of `n_cache` models, and
#' posterior probabilities, inclusion probabilities and the normalising
#' constant are relative to the cached models.
#'
#' Several chains (`chains > 1`) run independently, on `cluster` with their own
#' random number streams (`parallel::clusterSetRNGStream`, seeded from the
#' session's generator so that `set.seed()` reproduces the run) or one after
#' the other. Their caches are merged: the union of the models by
#' configuration, visits added, posterior probabilities and inclusion
#' probabilities recomputed over the union, of which the best `n_models` are
#' returned.
#'
#' @inheritParams search_exhaustive
#' @param chain_length Number of iterations of each chain.
#' @param n_cache Capacity of each chain's model cache.
#' @param n_models Number of best models to return.
#' @param start Configuration of the first state (named, or in covariate order;
#'   entries of the grid, 0 or 1 for linear-only covariates). By default the
#'   model without covariates.
#' @param chains Number of independent chains.
#' @param cluster Optional `parallel` cluster, or a number of local worker
#'   processes, to run the chains on.
#' @return A `quillmoor_models` data frame: one column per covariate, then
#'   `logMargLik`, `logPrior`, `post` and `hits` (visits of the chain), sorted by
#'   `post` decreasing, with attributes `inclusionProbs` (data frame `covariate`,
#'   `included`, `smooth`), `logNormConst` and `numVisited` (number of models
#'   cached at the end).
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' models <- search_stochastic(space, chain_length = 500, n_cache = 50)
#' models
#' attr(models, "inclusionProbs")
#' @export
search_stochastic <- function(space, model_prior = "dependent", chain_length = 10000,
                              n_cache = 1000, n_models = 100, start = NULL, chains = 1,
                              cluster = NULL) {
  check_space(space)
  model_prior <- check_model_prior(model_prior, space)
  chain_length <- check_count(chain_length, "chain_length", min = 0)
  n_cache <- check_count(n_cache, "n_cache", min = 1)
  n_models <- check_count(n_models, "n_models", min = 1)
  chains <- check_count(chains, "chains", min = 1)
  check_cluster(cluster)
  n_covs <- length(space$covariates)
  start <- if (is.null(start)) rep(0, n_covs) else
    check_config(start, space, arg = "start", grid_only = TRUE)

  options <- list(startModel = as.numeric(start), chainlength = chain_length,
                  nCache = n_cache, nModels = n_models)
  if (chains == 1L) {
    raw <- stoch_worker(1L, space$data, model_prior, options, space$computation)
    res <- chain_models(raw, n_covs)
    incl <- attr(raw, "inclusionProbs")
    inclusion <- data.frame(covariate = space$covariates,
                            included = as.numeric(incl$included),
                            smooth = as.numeric(incl$smooth),
                            stringsAsFactors = FALSE)
    log_norm_const <- as.numeric(attr(raw, "logNormConst"))
    num_visited <- as.integer(attr(raw, "numVisited"))
  } else {
    # Every chain returns its whole cache, so that the merged posterior and
    # inclusion probabilities use all models the chains kept.
    options$nModels <- n_cache
    if (is.null(cluster)) {
      raws <- lapply(seq_len(chains), stoch_worker, space$data, model_prior, options,
                     space$computation)
    } else {
      seed <- sample.int(.Machine$integer.max, 1L)
      raws <- with_cluster(cluster, function(cl) {
        parallel::clusterSetRNGStream(cl, seed)
        parallel::clusterApply(cl, seq_len(chains), stoch_worker,
                               space$data, model_prior, options, space$computation)
      })
    }
    merged <- merge_chains(lapply(raws, chain_models, n_covs = n_covs), n_covs)
    num_visited <- nrow(merged$configs)
    inclusion <- inclusion_from(merged$configs, merged$values$post, space$covariates)
    log_norm_const <- merged$logNormConst
    best <- order(merged$values$post, decreasing = TRUE, na.last = TRUE)
    best <- best[seq_len(min(n_models, length(best)))]
    res <- list(configs = merged$configs[best, , drop = FALSE],
                values = lapply(merged$values, function(v) v[best]))
  }
  warn_not_a_number(res$values$logMargLik)

  new_models_table(res$configs, res$values, space,
                   list(model_prior = model_prior, search = "stochastic",
                        chains = chains, inclusionProbs = inclusion,
                        logNormConst = log_norm_const, numVisited = num_visited))
}
