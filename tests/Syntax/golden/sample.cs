using System;
using System.Collections.Generic;

namespace Shop
{
    #region Orders
    public sealed class Order : IComparable<Order>
    {
        public int Id { get; init; }
        public decimal Price { get; set; } = 1.5m;

        public int CompareTo(Order? other) => other is null ? 1 : Id.CompareTo(other.Id);

        public override string ToString()
        {
            var path = @"C:\orders\";
            var folder = $@"C:\{Id}\{{files}}";
            return $"Order {Id} costs {Price:C}\n" + path;
        }
    }
    #endregion

    static class Program
    {
        static void Main(string[] args)
        {
            switch (args.Length)
            {
                case 0:
                    Console.WriteLine("no arguments");
                    break;
                default:
                    Console.WriteLine('x');
                    break;
            }
        }
    }
}
