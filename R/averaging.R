# Model averaging over the best models of a search: draws from each model in
# proportion to its posterior probability, pooled into model-averaged effect
# curves and predictions.

#' Average the posterior over the best models
#'
#' Draws `samples` times from the posterior of the model-averaged additive
#' model: each draw picks one of the best models of `models` with probability
#' proportional to its posterior probability (renormalised over those
#' models) and then draws from that model's posterior as [sample_posterior()]
#' does. A covariate's effect is 0 in the draws of models that exclude it, so
#' the averaged curves shrink towards 0 as its inclusion probability falls.
#'
#' Which models are averaged: by default the fewest best models whose
#' posterior probabilities add up to `mass` (99%) of the posterior, but at
#' most `max_models` of them; when that cap binds a message says how much of
#' the mass the averaged models hold. With `top` the `top` best models,
#' whatever mass they hold. The mass is that of the column `post` of
#' `models`: for an enumeration of the space the whole posterior, for a
#' stochastic search the models of its cache. The printout of the result
#' shows the mass covered. A covariate that the averaged models hold no curve
#' of although its posterior inclusion probability ([inclusion_probs()]) is
#' 0.1 or more gets a warning: its effect would be averaged as 0 where the
#' posterior says otherwise.
#'
#' The number of draws of each model is multinomial with the models'
#' probabilities; a single model with positive probability gets all draws
#' without a random allocation, so that the result equals
#' [sample_posterior()] of that model under the same seed.
#'
#' For a generalised model space each model's draws come from its own
#' Metropolis-Hastings chain of `burnin + draws * step` iterations, as
#' [sample_posterior()] runs it; the chains' options go in `...`. The table of
#' averaged models then also holds each chain's acceptance rate and the two
#' estimates of its log marginal likelihood.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()] on `space`.
#' @param space The model space the models belong to. Where the search grew
#'   the space's grids (`grow` in [model_space()]), the grids the table
#'   records are taken.
#' @param top Number of best models to average over, instead of those that
#'   hold `mass`; by default `NULL` (average over the mass).
#' @param samples Total number of draws. The draws and effect curves of one
#'   call may hold at most 2^30 numbers (8 GiB); more are refused before sampling.
#' @param curve_points Number of grid points of each numeric covariate's
#'   effect curve.
#' @param mass Share of the posterior mass the averaged models hold (a number
#'   in (0, 1]), when `top` is not given.
#' @param max_models Largest number of models averaged over to reach `mass`
#'   (default 100; each model with draws is sampled on its own).
#' @param ... For generalised models only: `burnin`, `step` and `n_iwls` of
#'   each model's chain (see [sample_posterior()]).
#' @return An object of class `quillmoor_average`: a list with the averaged
#'   `models` (their configurations, posterior probability `post`, `weight`
#'   over the averaged models and number of `draws`), the posterior `mass`
#'   they hold, the posterior sample of each model with draws
#'   (`components`), the averaged effect `curves` (per covariate included in
#'   any model with draws: the grid `x` and the matrix `draws`, one row per
#'   draw), `uncurved` (the covariates without a curve, with their inclusion
#'   probability) and the `space`. It has `summary()`, `plot()`, `predict()`,
#'   `coef()`, `fitted()`, `residuals()` and `as.data.frame()` methods; see
#'   also [coef_table()] and [predictive_draws()].
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' models <- search_exhaustive(space)
#' set.seed(1)
#' avg <- average_models(models, space, samples = 500)
#' avg
#' summary(avg)
#' plot(avg)
#'
#' # A logistic model space
#' pima <- model_space(type ~ glu + bmi, data = MASS::Pima.tr, family = binomial(),
#'                     degrees = c(0, 1, 3, 5), basis_dim = 5)
#' avg_glm <- average_models(search_exhaustive(pima), pima, samples = 300,
#'                           burnin = 50)
#' summary(avg_glm)
#' head(predict(avg_glm, type = "response"))
#' @export
average_models <- function(models, space, top = NULL, samples = 1000, curve_points = 101,
                           mass = 0.99, max_models = 100, ...) {
  check_space(space)
  space <- models_space(models, space)
  if (!is.data.frame(models) || !("post" %in% names(models))) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic(), with a column 'post'")
  }
  options <- average_options(space, list(...))
  if (!is.null(top)) {
    top <- check_count(top, "top", min = 1)
    if (!missing(mass) || !missing(max_models)) {
      arg_stop("top", "and `mass` or `max_models` choose the models in two ways; give one")
    }
  } else {
    if (!is.numeric(mass) || length(mass) != 1L || is.na(mass) || mass <= 0 || mass > 1) {
      stop_arg("mass", "a single number in (0, 1]", describe_value(mass))
    }
    max_models <- check_count(max_models, "max_models", min = 1)
  }
  samples <- check_count(samples, "samples", min = 1)
  curve_points <- check_count(curve_points, "curve_points", min = 2, max = max_curve_points,
                              max_hint = "points per effect curve")
  configs <- check_config_matrix(models, space)
  post <- models$post
  if (!is.numeric(post) || length(post) != nrow(configs)) {
    arg_stop("models", "must have a numeric column 'post' with one value per model")
  }
  usable <- which(is.finite(post) & post >= 0)
  usable <- usable[order(post[usable], decreasing = TRUE)]
  usable <- usable[seq_len(averaged_count(post[usable], top, mass, max_models))]
  if (length(usable) == 0L || sum(post[usable]) <= 0) {
    arg_stop("models", "has no model with a positive posterior probability among ",
             "its best ", length(usable))
  }
  configs <- configs[usable, , drop = FALSE]
  weight <- post[usable] / sum(post[usable])
  # The averaged curves hold a second copy of the models' curve draws.
  check_draw_storage(samples, apply(configs, 2L, max), space, curve_points,
                     curve_copies = 2)

  positive <- which(weight > 0)
  counts <- integer(length(weight))
  if (length(positive) == 1L) {
    counts[positive] <- samples
  } else {
    counts <- tabulate(sample.int(length(weight), samples, replace = TRUE, prob = weight),
                       nbins = length(weight))
  }

  components <- average_components(space, configs, counts, curve_points, options)

  included <- which(colSums(configs[counts > 0, , drop = FALSE] > 0) > 0)
  curves <- lapply(stats::setNames(included, space$covariates[included]), function(j) {
    x <- curve_grid(space, j, curve_points)
    draws <- do.call(rbind, lapply(components, function(comp) {
      cv <- comp$curves[[space$covariates[j]]]
      if (is.null(cv)) matrix(0, comp$samples, length(x)) else cv$draws
    }))
    list(x = x, draws = draws)
  })

  table <- as.data.frame(configs)
  table$post <- post[usable]
  table$weight <- weight
  table$draws <- counts
  table <- average_diagnostics(space, table, components, counts)
  covered <- sum(post[usable])
  uncurved <- uncurved_covariates(models, configs, post, space, names(curves))
  warn_uncurved(uncurved, covered)
  structure(list(models = table, mass = covered, components = components, curves = curves,
                 uncurved = uncurved, samples = samples, space = space),
            class = "quillmoor_average")
}

# How many of the best models (posterior probabilities `post`, decreasing)
# are averaged: `top` when given; else the fewest that hold `mass`, at most
# `max_models`, with a message when that cap binds.
averaged_count <- function(post, top, mass, max_models) {
  if (!is.null(top)) {
    return(min(top, length(post)))
  }
  # mass = 1 is every model with positive probability, however small; below
  # it the first models whose probabilities reach it.
  reached <- if (mass >= 1) sum(post > 0) else which(cumsum(post) >= mass)[1L]
  wanted <- if (!is.na(reached) && reached > 0) reached else length(post)
  if (wanted > max_models) {
    message(sprintf(paste0("average_models(): the %d best models hold %s of the posterior ",
                           "mass, less than mass = %s; %d models would hold it. Raise ",
                           "max_models to average over more."),
                    max_models, format(signif(sum(post[seq_len(max_models)]), 3)),
                    format(mass), wanted))
    wanted <- max_models
  }
  wanted
}

# Covariates whose posterior inclusion probability in `models` is at least
# `threshold` but which no averaged model with draws includes, with that
# probability: a data frame (covariate, inclusion).
uncurved_covariates <- function(models, configs, post, space, curved, threshold = 0.1) {
  incl <- tryCatch(inclusion_probs(models), error = function(e) NULL)
  if (is.null(incl) || !identical(incl$covariate, space$covariates)) {
    all_configs <- as.matrix(models[space$covariates])
    p <- post
    p[!is.finite(p)] <- 0
    incl <- data.frame(covariate = space$covariates,
                       included = colSums(p * (all_configs > 0)), stringsAsFactors = FALSE)
  }
  missing <- incl$included >= threshold & !(incl$covariate %in% curved)
  data.frame(covariate = incl$covariate[missing], inclusion = incl$included[missing],
             stringsAsFactors = FALSE)
}

warn_uncurved <- function(uncurved, covered) {
  if (nrow(uncurved) == 0L) {
    return(invisible(NULL))
  }
  warning(sprintf(paste0("No averaged model with draws includes %s, although the ",
                         "posterior includes %s with probability %s: the average (over ",
                         "%s of the posterior mass) gives %s no effect curve and counts ",
                         "%s effect as 0. Average over more of the mass (`mass`, ",
                         "`max_models`, `top`) or with more `samples`."),
                  quote_names(uncurved$covariate),
                  if (nrow(uncurved) > 1L) "them" else "it",
                  paste(format(signif(uncurved$inclusion, 2)), collapse = ", "),
                  format(signif(covered, 3)),
                  if (nrow(uncurved) > 1L) "them" else "it",
                  if (nrow(uncurved) > 1L) "their" else "its"),
          call. = FALSE)
}

# The options of the averaged models' samplers in `...` of average_models(),
# checked: for generalised models the chains' burnin, step and n_iwls; normal
# models take none.
average_options <- function(space, dots) {
  UseMethod("average_options", space_kind(space))
}

#' @exportS3Method average_options quillmoor_glm_space
average_options.quillmoor_glm_space <- function(space, dots) {
  check_dots(dots, c("burnin", "step", "n_iwls"), "the chains of generalised models")
  list(burnin = if (is.null(dots$burnin)) 0 else check_count(dots$burnin, "burnin", min = 0),
       step = if (is.null(dots$step)) 1 else check_count(dots$step, "step", min = 1),
       chain_opts = dots[intersect(names(dots), "n_iwls")])
}

#' @exportS3Method average_options quillmoor_normal_space
average_options.quillmoor_normal_space <- function(space, dots) {
  if (!is_normal_family(space$family)) {
    arg_stop("space", "has a ", space$family$family, "() response with ",
             space$family$link, " link, which average_models() does not support")
  }
  check_dots(dots, character(0), "normal models")
  list()
}

# The posterior samples of the averaged models: counts[k] draws of the model
# in row k of `configs`, for the rows with a positive count.
average_components <- function(space, configs, counts, curve_points, options) {
  UseMethod("average_components", space_kind(space))
}

#' @exportS3Method average_components quillmoor_glm_space
average_components.quillmoor_glm_space <- function(space, configs, counts, curve_points,
                                                   options) {
  lapply(which(counts > 0), function(k) {
    config <- stats::setNames(as.numeric(configs[k, ]), space$covariates)
    glm_sample_posterior(space, config, counts[k], options$burnin, options$step,
                         curve_points, options$chain_opts)
  })
}

# The cross-products of all the models' columns are formed once.
#' @exportS3Method average_components quillmoor_normal_space
average_components.quillmoor_normal_space <- function(space, configs, counts, curve_points,
                                                      options) {
  cp <- normal_crossprods(space, which(colSums(configs > 0) > 0),
                          which(colSums(configs > 1) > 0))
  lapply(which(counts > 0), function(k) {
    config <- stats::setNames(as.numeric(configs[k, ]), space$covariates)
    refuse_unfit_model(space, config, arg = "models")
    normal_posterior(space, config, cp,
                     posterior_schedule(counts[k], 0, 1), curve_points)
  })
}

# The models table of an average with the samplers' diagnostics of its
# models, where they have any.
average_diagnostics <- function(space, table, components, counts) {
  UseMethod("average_diagnostics", space_kind(space))
}

#' @exportS3Method average_diagnostics quillmoor_normal_space
average_diagnostics.quillmoor_normal_space <- function(space, table, components, counts) {
  table
}

# Chain diagnostics of the models that were drawn from; NA for the others.
#' @exportS3Method average_diagnostics quillmoor_glm_space
average_diagnostics.quillmoor_glm_space <- function(space, table, components, counts) {
  columns <- names(table)
  drawn <- which(counts > 0)
  table$acceptance <- NA_real_
  table$laplace <- table$chib <- table$chib_se <- NA_real_
  for (i in seq_along(drawn)) {
    comp <- components[[i]]
    table$acceptance[drawn[i]] <- comp$acceptance
    table$laplace[drawn[i]] <- comp$log_marg_lik[["laplace"]]
    table$chib[drawn[i]] <- comp$log_marg_lik[["chib"]]
    table$chib_se[drawn[i]] <- comp$log_marg_lik[["chib_se"]]
  }
  table[c(columns, "acceptance", "laplace", "chib", "chib_se")]
}
