# Meta models: models that differ only in how many degrees of freedom (at or
# above a cap) their splines have, merged.

#' Aggregate models whose splines differ only above a cap
#'
#' Every degree of freedom above `cap` is replaced by `cap`, and the posterior
#' probabilities of the models that then coincide are added. With `cap = 2`, for
#' instance, all spline models of a covariate count as one ("smooth"), so the
#' result gives the probability of each pattern of excluded, linear and smooth
#' covariates.
#'
#' What the meta models cover depends on the table:
#' * a result of [search_exhaustive()] that holds every model of the space
#'   (up to 2^22 models): its rows, the whole space;
#' * a result of [search_exhaustive()] that keeps only the best `keep` models
#'   of a larger space: with `cap = 2` (or `cap = 1`, or any cap when the
#'   grid has no degree above 2), the posterior mass of every meta model that
#'   the enumeration summed over the whole space (attribute `metaModels`), so
#'   the table is exact over the whole space as the inclusion probabilities
#'   are, with a row for every pattern of the space.
#'   These sums exist for spaces with a covariate that may be smooth and at
#'   most 2^20 meta models (3 for every covariate that may be smooth, 2 for
#'   the others, multiplied). A linear-only space has none: its meta models
#'   are its models. For other caps, and where none were summed, the table is
#'   formed from the kept rows alone, with a warning that says how much
#'   posterior probability they hold;
#' * a result of [search_stochastic()]: every model in the chain's cache, not
#'   only the `n_models` rows of the table;
#' * any other table, such as rows taken out of a result: its rows.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()], with whole degrees of freedom.
#' @param cap Whole number >= 1: the largest degree of freedom kept apart.
#' @return A data frame of meta models, sorted by probability: one column per
#'   covariate (its capped degrees of freedom), `prob` (summed posterior
#'   probability) and `nModels` (how many models of the table, of the
#'   chain's cache, or, for the exact meta models of an enumeration, of the
#'   space it merges; numeric where a count exceeds the integer range).
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' aggregate_models(search_exhaustive(space), cap = 2)
#' @export
aggregate_models <- function(models, cap) {
  check_models(models)
  cap <- check_count(cap, "cap", min = 1)
  covs <- model_columns(models)
  cache <- search_cache(models)
  meta <- search_meta_models(models)
  counts <- NULL
  if (!is.null(cache)) {
    configs <- cache$configs
    post <- cache$post
  } else if (!is.null(meta) && (cap <= 2 || max(attr(models, "degrees")) <= 2)) {
    # Capped at 1 or 2 (or at any cap when no degree exceeds 2), a model's
    # meta model follows from its pattern of excluded, linear and smooth
    # covariates.
    whole <- meta_patterns(meta, attr(models, "degrees"))
    configs <- whole$configs
    post <- whole$post
    counts <- whole$nModels
  } else {
    configs <- as.matrix(models[covs])
    post <- models$post
    warn_kept_rows(models, meta, cap)
  }
  if (anyNA(configs) || !all(is_whole_degree(configs))) {
    arg_stop("models", "must hold whole degrees of freedom to be aggregated")
  }
  columns <- lapply(seq_along(covs), function(j) as.integer(round(configs[, j])))
  res <- native_aggregate_models(columns, as.numeric(post), cap)

  keys <- names(res$metaProb)
  meta_configs <- matrix(as.numeric(unlist(strsplit(keys, "-", fixed = TRUE))),
                         ncol = length(covs), byrow = TRUE)
  out <- as.data.frame(matrix(meta_configs, ncol = length(covs),
                              dimnames = list(NULL, covs)), optional = TRUE)
  out$prob <- as.numeric(res$metaProb)
  key_factor <- factor(res$metaConfig, levels = keys)
  out$nModels <- if (is.null(counts)) {
    as.integer(table(key_factor))
  } else {
    n_models <- as.numeric(tapply(counts, key_factor, sum))
    if (all(n_models <= .Machine$integer.max)) as.integer(n_models) else n_models
  }
  out <- out[order(out$prob, decreasing = TRUE), , drop = FALSE]
  rownames(out) <- NULL
  out
}

# The exact meta models of an enumeration while the table is still that
# search's result (rows taken out of it are a table of their own), else NULL.
search_meta_models <- function(models) {
  meta <- attr(models, "metaModels")
  if (is.list(meta) && length(meta$radix) == length(model_columns(models)) &&
      length(meta$pattern) == length(meta$post) && is_whole_chain_result(models)) {
    return(meta)
  }
  NULL
}

# Every pattern of the exact meta models at cap 2: the configurations
# (0 excluded, 1 linear, 2 smooth), their posterior probabilities (0 where
# no model could be evaluated) and the number of models of the space each
# holds (the grid's degrees above 1 for a smooth covariate).
meta_patterns <- function(meta, degrees) {
  radix <- meta$radix
  n_patterns <- prod(radix)
  index <- seq_len(n_patterns) - 1
  configs <- matrix(0L, nrow = n_patterns, ncol = length(radix))
  n_models <- rep(1, n_patterns)
  weight <- 1
  n_smooth <- sum(degrees > 1)
  for (j in seq_along(radix)) {
    digit <- (index %/% weight) %% radix[j]
    configs[, j] <- as.integer(digit)
    n_models <- n_models * ifelse(digit == 2, n_smooth, 1)
    weight <- weight * radix[j]
  }
  post <- numeric(n_patterns)
  post[meta$pattern + 1] <- meta$post
  list(configs = configs, post = post, nModels = n_models)
}

# The warning of a table of meta models formed from the kept rows of an
# enumeration that returned only the best models of its space.
warn_kept_rows <- function(models, meta, cap) {
  size <- attr(models, "numModels")
  if (!identical(attr(models, "search"), "exhaustive") || !is.numeric(size) ||
      is.null(attr(models, "numReturned")) || nrow(models) >= size) {
    return(invisible(NULL))
  }
  smooth <- isTRUE(max(attr(models, "degrees")) > 1) & (attr(models, "continuous") %in% TRUE)
  why <- if (!is_whole_chain_result(models)) {
    "rows taken out of a result are a table of their own"
  } else if (!is.null(meta)) {
    sprintf("its exact meta models over the whole space serve caps 1 and 2, not %d", cap)
  } else if (!any(smooth)) {
    "the space is linear-only, so its meta models are its models"
  } else if (prod(ifelse(smooth, 3, 2)) > 2^20) {
    "the space has more than 2^20 meta models, too many to sum over the whole space"
  } else {
    "the result holds no meta models summed over the whole space"
  }
  warning(sprintf(paste0("the meta models cover only the %s models of the table, of the ",
                         "%s of the space, which hold %s of the posterior probability (%s)"),
                  format_count(nrow(models)), format_count(size),
                  format(sum(models$post, na.rm = TRUE), digits = 4), why),
          call. = FALSE)
  invisible(NULL)
}
