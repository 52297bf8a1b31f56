# Model averaging over the best models of a search: draws from each model in
# proportion to its posterior probability, pooled into model-averaged effect
# curves and predictions.

#' Average the posterior over the best models
#'
#' Draws `samples` times from the posterior of the model-averaged additive
#' model: each draw picks one of the `top` best models of `models` with
#' probability proportional to its posterior probability (renormalised over
#' those models) and then draws from that model's posterior as
#' [sample_posterior()] does. A covariate's effect is 0 in the draws of models
#' that exclude it, so the averaged curves shrink towards 0 as its inclusion
#' probability falls.
#'
#' The number of draws of each model is multinomial with the models'
#' probabilities; a single model with positive probability gets all draws
#' without a random allocation, so that the result equals
#' [sample_posterior()] of that model under the same seed.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()] on `space`.
#' @param space The model space the models belong to.
#' @param top Number of best models to average over.
#' @param samples Total number of draws.
#' @param curve_points Number of grid points of each numeric covariate's
#'   effect curve.
#' @return An object of class `quillmoor_average`: a list with the averaged
#'   `models` (their configurations, posterior probability `post`, `weight`
#'   over the averaged models and number of `draws`), the posterior sample of
#'   each model with draws (`components`), the averaged effect `curves` (per
#'   covariate included in any averaged model: the grid `x` and the matrix
#'   `draws`, one row per draw), and the `space`. It has `summary()`, `plot()`,
#'   `predict()`, `coef()` and `fitted()` methods.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' models <- search_exhaustive(space)
#' set.seed(1)
#' avg <- average_models(models, space, top = 5, samples = 500)
#' summary(avg)
#' plot(avg)
#' @export
average_models <- function(models, space, top = 10, samples = 1000, curve_points = 101) {
  check_space(space)
  if (!is.data.frame(models) || !("post" %in% names(models))) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic(), with a column 'post'")
  }
  if (!is_normal_family(space$family)) {
    arg_stop("space", "has a ", space$family$family, "() response with ",
             space$family$link, " link: model averaging of generalised models is ",
             "not yet available; average_models() supports gaussian() with identity ",
             "link so far")
  }
  top <- check_count(top, "top", min = 1)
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
  usable <- usable[seq_len(min(top, length(usable)))]
  if (length(usable) == 0L || sum(post[usable]) <= 0) {
    arg_stop("models", "has no model with a positive posterior probability among ",
             "its best ", top)
  }
  configs <- configs[usable, , drop = FALSE]
  weight <- post[usable] / sum(post[usable])

  positive <- which(weight > 0)
  counts <- integer(length(weight))
  if (length(positive) == 1L) {
    counts[positive] <- samples
  } else {
    counts <- tabulate(sample.int(length(weight), samples, replace = TRUE, prob = weight),
                       nbins = length(weight))
  }

  cp <- normal_crossprods(space, which(colSums(configs > 0) > 0),
                          which(colSums(configs > 1) > 0))
  components <- lapply(which(counts > 0), function(k) {
    config <- stats::setNames(as.numeric(configs[k, ]), space$covariates)
    normal_posterior(space, config, cp,
                     posterior_schedule(counts[k], 0, 1), curve_points)
  })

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
  structure(list(models = table, components = components, curves = curves,
                 samples = samples, space = space),
            class = "quillmoor_average")
}
