#!/usr/bin/perl
# tables/index4_xbase_walk.pl - walks one tag of a compound index with
# Perl's XBase::Index and prints "key<TAB>record" per entry, in order.
# Usage: perl index4_xbase_walk.pl FILE.cdx TAG TYPE   (TYPE: char or num)
use strict;
use warnings;
use XBase::Index;

my ($file, $tag, $type) = @ARGV;
die "usage: $0 FILE.cdx TAG TYPE\n" unless defined $type;
my $index = XBase::Index->new($file, 'tag' => $tag, 'type' => $type)
  or die "cannot open $file tag $tag: " . XBase::Index->errstr . "\n";
$index->prepare_select or die "cannot walk $tag\n";
while (my ($key, $rec) = $index->fetch) {
  print "$key\t$rec\n";
}
