"""What bench/pipeline and bench/files share: timed runs, contenders and the check of the floor."""
